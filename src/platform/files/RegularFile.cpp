/*
 * Reads a file whole under a size limit after checking what stands at its path, and tells whether
 * a link beside a file leads to it. The read first settles links by path, then opens the target
 * and makes the remaining checks on the open descriptor, so that they concern the very file that
 * is read. Every refusal goes through one helper that joins path and reason.
 */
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

QString reason(RegularFileError error, const QString& detail)
{
    switch (error) {
    case RegularFileError::danglingLink:
        return QStringLiteral("a link that leads nowhere");
    case RegularFileError::linkOutOfFolder:
        return QStringLiteral("a link that leads out of its folder");
    case RegularFileError::notRegular:
        return QStringLiteral("not a regular file");
    case RegularFileError::tooLarge:
        return QStringLiteral("larger than %1 MB").arg(detail);
    case RegularFileError::unreadable:
        return detail;
    }
    return detail;
}

std::unexpected<Error> refuse(RegularFileError error, const QString& path, const QString& detail = {})
{
    return makeError(kDomain, int(error), QStringLiteral("%1: %2").arg(path, reason(error, detail)));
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
        return refuse(RegularFileError::unreadable, path, systemError());
    // With folder /notes, a link to /notes/a.md passes, while one to /notes/sub/a.md is refused,
    // since the target's own folder must be equal. Both sides are canonical, so a folder that is
    // itself reached through a link still matches.
    if (S_ISLNK(info.st_mode)) {
        target = QFileInfo(path).canonicalFilePath();
        const QString home = QFileInfo(folder).canonicalFilePath();
        if (target.isEmpty())
            return refuse(RegularFileError::danglingLink, path);
        if (home.isEmpty() || QFileInfo(target).absolutePath() != home)
            return refuse(RegularFileError::linkOutOfFolder, path);
    }
    // O_NONBLOCK lets a pipe without a writer open at once, to be refused below, and O_NOFOLLOW
    // fails if a link has taken the target's place since the check.
    const int descriptor =
        ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return refuse(RegularFileError::unreadable, path, systemError());
    QFile file;
    // From here on the QFile closes the descriptor on every return; only when it did not take it
    // over is it closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return refuse(RegularFileError::unreadable, path, file.errorString());
    }
    if (::fstat(descriptor, &info) != 0)
        return refuse(RegularFileError::unreadable, path, systemError());
    if (!S_ISREG(info.st_mode))
        return refuse(RegularFileError::notRegular, path);
    if (info.st_size > maxBytes)
        return refuse(RegularFileError::tooLarge, path, QString::number(maxBytes / (1024 * 1024)));
    // The file may grow while it is read: read what it holds, then on in steps, never past the limit.
    QByteArray bytes = file.read(std::min<qint64>(maxBytes, info.st_size) + 1);
    // One byte past the limit is let in to show that the file is too large: with maxBytes 10 and 4
    // bytes so far, at most 7 more are asked for, and a total of 11 is refused.
    while (bytes.size() <= maxBytes) {
        const QByteArray more = file.read(std::min<qint64>(1 << 20, maxBytes + 1 - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() > maxBytes)
        return refuse(RegularFileError::tooLarge, path, QString::number(maxBytes / (1024 * 1024)));
    // An empty read means either the end or an error, and only the file's error state tells them
    // apart.
    if (file.error() != QFileDevice::NoError)
        return refuse(RegularFileError::unreadable, path, file.errorString());
    return bytes;
}

bool RegularFile::isLinkedTo(const QString& path)
{
    const QFileInfo file(path);
    if (file.isSymLink() || !file.isFile())
        return false;
    const QString target = file.canonicalFilePath();
    const QFileInfoList entries =
        QDir(file.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    // A link leading nowhere has an empty canonical path and so does not match.
    return std::any_of(entries.cbegin(), entries.cend(), [&](const QFileInfo& entry) {
        return entry.isSymLink() && entry.canonicalFilePath() == target;
    });
}
