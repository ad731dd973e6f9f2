/*
 * Works out the application's folders from three sources in order: roots set by setRoots(),
 * absolute paths in the XDG variables, then defaults under the home folder. The overrides are one
 * shared value read and written under rootsMutex(). Most functions only build a path; runtimeDir()
 * also creates its folder and checks that it is private.
 */
#include "paths/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex& rootsMutex()
{
    static QMutex mutex;
    return mutex;
}

AppPaths::Roots& overrides()
{
    static AppPaths::Roots roots;
    return roots;
}

// A relative value counts as unset. With XDG_CACHE_HOME empty and the home folder /home/user, the
// cache folder becomes /home/user/.cache.
QString xdgDir(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + fallbackUnderHome;
}

bool makePrivateDir(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    // lstat() does not follow links, so a symbolic link at `path` is refused even when it leads to
    // a folder of this user.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    // Only the permission bits are compared: a folder found with 0755 is changed to 0700, one
    // already at 0700 is left alone.
    if ((info.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString AppPaths::dataHome()
{
    {
        QMutexLocker lock(&rootsMutex());
        if (!overrides().dataHome.isEmpty())
            return overrides().dataHome;
    }
    return xdgDir("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString AppPaths::appData()
{
    return dataHome() + QStringLiteral("/Talvo");
}

QString AppPaths::whisperDir()
{
    return dataHome() + QStringLiteral("/Whisper");
}

QString AppPaths::modelServerModels()
{
    return appData() + QStringLiteral("/ollama/models");
}

QString AppPaths::caches()
{
    {
        QMutexLocker lock(&rootsMutex());
        if (!overrides().cacheHome.isEmpty())
            return overrides().cacheHome + QStringLiteral("/Talvo");
    }
    return xdgDir("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/Talvo");
}

QString AppPaths::runtimeDir()
{
    QString path;
    {
        // The lock ends with this block because caches() below takes the same mutex, which is not
        // recursive; calling it with the lock held would deadlock.
        QMutexLocker lock(&rootsMutex());
        path = overrides().runtimeDir;
    }
    if (path.isEmpty()) {
        const QString xdgRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!xdgRuntime.isEmpty() && QDir::isAbsolutePath(xdgRuntime))
            path = xdgRuntime + QStringLiteral("/talvo");
        else
            path = caches() + QStringLiteral("/run");
    }
    // A folder that cannot be made private gives an empty string; no other location is tried.
    return makePrivateDir(path) ? path : QString();
}

bool AppPaths::ensureDir(const QString& path)
{
    return !path.isEmpty() && QDir().mkpath(path);
}

void AppPaths::setRoots(const Roots& roots)
{
    QMutexLocker lock(&rootsMutex());
    // Replaces all three roots together; a field left empty falls back to the environment again.
    overrides() = roots;
}

void AppPaths::resetRoots()
{
    QMutexLocker lock(&rootsMutex());
    overrides() = {};
}
