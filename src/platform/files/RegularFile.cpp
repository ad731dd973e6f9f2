#include "files/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDomain = QStringLiteral("RegularFile");

std::unexpected<Error> refuse(int code, const QString& path, const QString& why)
{
    return makeError(kDomain, code, QStringLiteral("%1: %2").arg(path, why));
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Result<QByteArray> RegularFile::read(const QString& path, const QString& folder, qint64 maxBytes)
{
    QString target = path;
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return refuse(1, path, systemError());
    if (S_ISLNK(info.st_mode)) {
        target = QFileInfo(path).canonicalFilePath();
        const QString home = QFileInfo(folder).canonicalFilePath();
        if (target.isEmpty())
            return refuse(2, path, QStringLiteral("a link that leads nowhere"));
        if (home.isEmpty() || QFileInfo(target).absolutePath() != home)
            return refuse(3, path, QStringLiteral("a link that leads out of its folder"));
    }
    const int descriptor =
        ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return refuse(1, path, systemError());
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return refuse(1, path, file.errorString());
    }
    if (::fstat(descriptor, &info) != 0)
        return refuse(1, path, systemError());
    if (!S_ISREG(info.st_mode))
        return refuse(4, path, QStringLiteral("not a regular file"));
    if (info.st_size > maxBytes)
        return refuse(5, path, QStringLiteral("larger than %1 MB").arg(maxBytes / (1024 * 1024)));
    // The file may grow while it is read: read what it holds, then on in steps, never past the limit.
    QByteArray bytes = file.read(std::min<qint64>(maxBytes, info.st_size) + 1);
    while (bytes.size() <= maxBytes) {
        const QByteArray more = file.read(std::min<qint64>(1 << 20, maxBytes + 1 - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() > maxBytes)
        return refuse(5, path, QStringLiteral("larger than %1 MB").arg(maxBytes / (1024 * 1024)));
    if (file.error() != QFileDevice::NoError)
        return refuse(1, path, file.errorString());
    return bytes;
}
