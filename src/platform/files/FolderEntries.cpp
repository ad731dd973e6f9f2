#include "files/FolderEntries.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

Result<QList<FolderEntries::Entry>> FolderEntries::list(const QString& folder)
{
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return makeError(QStringLiteral("FolderEntries"), 1,
                         QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    const int descriptor = ::dirfd(directory);
    QList<Entry> entries;
    while (const dirent* item = ::readdir(directory)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        struct stat info
        {
        };
        // An entry removed since the directory was read is left out, as if it had been removed before.
        if (::fstatat(descriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entry.regular = S_ISREG(info.st_mode);
        entry.size = info.st_size;
        entry.modifiedNs = nanoseconds(info.st_mtim);
        entry.changedNs = nanoseconds(info.st_ctim);
        entry.inode = info.st_ino;
        entries.append(std::move(entry));
    }
    ::closedir(directory);
    return entries;
}
