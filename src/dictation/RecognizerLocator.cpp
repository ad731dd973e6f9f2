/*
 * Picks the recogniser program by trying one source after another, each only while no path has
 * been found. A configured path that fails its test is logged and passed over, so a wrong setting
 * does not stop the search. Nothing found is cached: every call reads the setting, the environment
 * and the disk again.
 */
#include "dictation/RecognizerLocator.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

TALVO_LOGGING_CATEGORY(lcRecognizerLocator, "RecognizerLocator")

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    // A relative path would depend on the current directory. isFile is needed because directories
    // usually carry the execute permission too.
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

QString configured(const QString& path, const QString& origin)
{
    if (path.isEmpty())
        return QString();
    if (isExecutableFile(path))
        return QFileInfo(path).absoluteFilePath();
    Log::warning(lcRecognizerLocator(),
                 origin + QStringLiteral(" does not name an executable file, looking further: ") + path);
    return QString();
}

QString installed(const QString& name)
{
    // With the application in /opt/talvo/bin, the second candidate is cleaned to
    // /opt/talvo/libexec/talvo/whisper-cli.
    const QString appDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         QStringList{appDir + u'/' + name, appDir + QStringLiteral("/../libexec/talvo/") + name}) {
        if (isExecutableFile(candidate))
            return QDir::cleanPath(candidate);
    }
    return QString();
}

} // namespace

QString RecognizerLocator::find()
{
    QString path = configured(UserDefaults::shared().get(DefaultsKeys::recognizerPath),
                              QStringLiteral("The setting \"recognizerPath\""));
    if (path.isEmpty())
        path = configured(qEnvironmentVariable("TALVO_RECOGNIZER"), QStringLiteral("TALVO_RECOGNIZER"));
    if (path.isEmpty())
        path = installed(QStringLiteral("whisper-cli"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("whisper-cli"));
    if (path.isEmpty())
        path = installed(QStringLiteral("talvo-recognize"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("talvo-recognize"));
    // Which recogniser runs decides the accuracy people get, so name it whenever it changes.
    static QMutex mutex;
    // No result can equal a line break, so the first call logs even when the path is empty. The
    // mutex guards this value against simultaneous calls.
    static QString lastLogged = QStringLiteral("\n");
    QMutexLocker lock(&mutex);
    if (path != lastLogged) {
        lastLogged = path;
        Log::console(lcRecognizerLocator(), path.isEmpty() ? QStringLiteral("No speech recogniser found")
                                                           : QStringLiteral("Speech recogniser: ") + path);
    }
    return path;
}
