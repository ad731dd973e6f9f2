/*
 * Controls start at login through a single desktop entry file in the autostart folder. The
 * constructor settles the folder, and entryPath() derives the path that registering, unregistering
 * and checking all share. Nothing is cached: the file's existence is the whole state, so a change
 * made outside the process shows at once. Failures are returned as Error values built by fail().
 */
#include "login_item/LoginItem.h"

#include "files/UserDataFile.h"

#include <QDir>
#include <QFile>

LoginItem::LoginItem(QString executable, QString autostartDir)
    : m_executable(std::move(executable))
    , m_autostartDir(std::move(autostartDir))
{
    if (m_autostartDir.isEmpty()) {
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is treated as unset; otherwise the entry's place would depend
        // on the working directory.
        if (config.isEmpty() || !QDir::isAbsolutePath(config))
            config = QDir::homePath() + QStringLiteral("/.config");
        m_autostartDir = config + QStringLiteral("/autostart");
    }
}

QString LoginItem::entryPath() const
{
    return m_autostartDir + QStringLiteral("/com.talvo.app.desktop");
}

bool LoginItem::isRegistered() const
{
    return QFile::exists(entryPath());
}

QString LoginItem::quotedExec(const QString& program)
{
    // Inside double quotes, `"`, backquote, `$` and backslash are escaped with a backslash; then every
    // backslash is doubled again because the value is a string, and a literal % is written %%.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // This must follow the loop, so that the backslashes added there are doubled too. For example
    // a$b becomes a\$b in the loop and a\\$b here, and a single backslash in the path ends up as
    // four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString loginItemErrorMessage(LoginItemError error, const QString& detail)
{
    switch (error) {
    case LoginItemError::folderNotCreated:
        return QStringLiteral("The folder %1 cannot be created.").arg(detail);
    case LoginItemError::writeFailed:
    case LoginItemError::removeFailed:
        return detail;
    }
    return detail;
}

namespace {
std::unexpected<Error> fail(LoginItemError error, const QString& detail)
{
    return makeError(QStringLiteral("LoginItem"), int(error), loginItemErrorMessage(error, detail));
}
} // namespace

Result<void> LoginItem::registerItem()
{
    if (!QDir().mkpath(m_autostartDir))
        return fail(LoginItemError::folderNotCreated, m_autostartDir);
    UserDataFile file(entryPath(), UserDataFile::OddEntry::replace);
    if (!file.open(QIODevice::WriteOnly))
        return fail(LoginItemError::writeFailed, file.errorString());
    // The one arg() call does not rescan what it inserts, so percent signs doubled by quotedExec()
    // reach the file as they are.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Talvo\n"
                                         "Exec=%1\n"
                                         "Icon=talvo\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedExec(m_executable));
    file.write(entry.toUtf8());
    if (!file.commit())
        return fail(LoginItemError::writeFailed, file.errorString());
    return {};
}

Result<void> LoginItem::unregisterItem()
{
    QFile file(entryPath());
    // An entry that is already gone counts as success, so unregistering twice gives no error.
    if (file.exists() && !file.remove())
        return fail(LoginItemError::removeFailed, file.errorString());
    return {};
}
