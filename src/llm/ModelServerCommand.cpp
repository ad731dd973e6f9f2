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

QProcessEnvironment ModelServerCommand::baseEnvironment(const QString& modelsDir) const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("OLLAMA_HOST"), hostAndPort());
    environment.insert(QStringLiteral("OLLAMA_MODELS"), modelsDir);
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), resourceDir() + QStringLiteral("/Frameworks"));
    environment.insert(QStringLiteral("HOME"), QDir::homePath());
    environment.insert(QStringLiteral("PATH"),
                       QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    environment.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
    environment.insert(QStringLiteral("OLLAMA_DEBUG"), QStringLiteral("1"));
    return environment;
}

QProcessEnvironment ModelServerCommand::downloadEnvironment(const QString& modelsDir) const
{
    QProcessEnvironment environment = baseEnvironment(modelsDir);
    for (const char* name : {"OLLAMA_NO_MENUBAR", "LSBackgroundOnly", "LSUIElement"})
        environment.insert(QString::fromLatin1(name), QStringLiteral("1"));
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
        environment.insert(QString::fromLatin1(name), QString());
    return environment;
}
