/*
 * Works out how to launch the model server: which executable, on which loopback address and with
 * which environment. The port is read from the settings at construction, and the address built
 * from it serves both the version URL and the server's environment. Environments start empty and
 * are filled by hand, so a session variable reaches the server only where the code copies it.
 */
#include "ModelServerCommand.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

} // namespace

ModelServerCommand::ModelServerCommand()
    : m_port(quint16(UserDefaults::shared().get(DefaultsKeys::modelServerPort)))
{}

// A directory set explicitly wins. Otherwise it is derived from the program's own, so "/opt/x/bin"
// gives "/opt/x/share/talvo". applicationDirPath needs an application object; without one the
// result is empty, which callers treat as having no bundle.
QString ModelServerCommand::resourceDir() const
{
    if (!m_resourceDir.isEmpty())
        return m_resourceDir;
    if (!QCoreApplication::instance())
        return {};
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/talvo"));
}

QString ModelServerCommand::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

QUrl ModelServerCommand::versionUrl() const
{
    return QUrl(QStringLiteral("http://") + hostAndPort() + QStringLiteral("/api/version"));
}

bool ModelServerCommand::isBundled(const QString& program) const
{
    const QString resources = resourceDir();
    if (resources.isEmpty() || program.isEmpty())
        return false;
    // Canonical paths resolve symbolic links, so a link to the bundled program counts as bundled.
    // Both files must exist, because canonicalFilePath is empty for a missing file and two empty
    // paths would compare equal.
    const QFileInfo bundled(resources + QStringLiteral("/Ollama/ollama-package"));
    const QFileInfo given(program);
    return bundled.exists() && given.exists() && bundled.canonicalFilePath() == given.canonicalFilePath();
}

// The first usable candidate wins: the configured path, TALVO_MODEL_SERVER, the bundled program,
// then a search of PATH. A path that is empty or names no executable file falls through to the
// next; nullopt means none was found.
std::optional<QString> ModelServerCommand::locate() const
{
    const QString configured = UserDefaults::shared().get(DefaultsKeys::modelServerPath);
    if (isExecutableFile(configured))
        return QFileInfo(configured).absoluteFilePath();
    const QString fromEnvironment = qEnvironmentVariable("TALVO_MODEL_SERVER");
    if (isExecutableFile(fromEnvironment))
        return QFileInfo(fromEnvironment).absoluteFilePath();
    const QString resources = resourceDir();
    if (!resources.isEmpty()) {
        const QString installed = resources + QStringLiteral("/Ollama/ollama-package");
        if (isExecutableFile(installed))
            return installed;
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ollama"));
    if (!onPath.isEmpty())
        return onPath;
    return std::nullopt;
}

QProcessEnvironment ModelServerCommand::baseEnvironment(const QString& modelsDir,
                                                        const QString& program) const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("OLLAMA_HOST"), hostAndPort());
    environment.insert(QStringLiteral("OLLAMA_MODELS"), modelsDir);
    // Set for the bundled program alone, so a server installed elsewhere is not pointed at the
    // bundled libraries.
    if (isBundled(program))
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), resourceDir() + QStringLiteral("/Frameworks"));
    environment.insert(QStringLiteral("HOME"), QDir::homePath());
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    environment.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
    environment.insert(QStringLiteral("OLLAMA_DEBUG"), QStringLiteral("1"));
    // On Linux the proxy of the session lives only in these variables: without them model downloads fail
    // where the network allows nothing but its proxy. The server's own address always stays direct.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    bool proxied = false;
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        const QString value = own.value(QString::fromLatin1(name));
        if (value.isEmpty())
            continue;
        environment.insert(QString::fromLatin1(name), value);
        proxied = true;
    }
    if (proxied) {
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            QStringList direct = own.value(QString::fromLatin1(name)).split(u',', Qt::SkipEmptyParts);
            direct << QStringLiteral("127.0.0.1") << QStringLiteral("localhost");
            environment.insert(QString::fromLatin1(name), direct.join(u','));
        }
    }
    return environment;
}

QProcessEnvironment ModelServerCommand::downloadEnvironment(const QString& modelsDir,
                                                            const QString& program) const
{
    QProcessEnvironment environment = baseEnvironment(modelsDir, program);
    for (const char* name : {"OLLAMA_NO_MENUBAR", "LSBackgroundOnly", "LSUIElement"})
        environment.insert(QString::fromLatin1(name), QStringLiteral("1"));
    // Empty unless the session names a proxy, which the download must go through.
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"}) {
        // When a proxy was copied, baseEnvironment has set no_proxy as well, and this check keeps
        // that value.
        if (!environment.contains(QString::fromLatin1(name)))
            environment.insert(QString::fromLatin1(name), QString());
    }
    return environment;
}
