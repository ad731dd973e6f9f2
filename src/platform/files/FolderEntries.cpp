/*
 * Lists a folder's names with a directory stream, and fills in type, size, times and inode for
 * entries whose names the caller supplies. The two functions share no state, so separate slices
 * can be described at once.
 */
#include "files/FolderEntries.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One integer holds both parts, so times compare exactly: 2 s and 5 ns give 2000000005.
qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

Result<QStringList> FolderEntries::names(const QString& folder)
{
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return makeError(QStringLiteral("FolderEntries"), int(FolderEntriesError::notOpened),
                         QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    QStringList names;
    while (const dirent* item = ::readdir(directory)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.append(QFile::decodeName(name));
    }
    ::closedir(directory);
    return names;
}

void FolderEntries::describe(const QString& folder, Entry* first, qsizetype count)
{
    // When the folder cannot be opened this is -1, and every entry of the slice is marked as not
    // existing.
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; i < count; ++i) {
        Entry& entry = first[i];
        struct stat info
        {
        };
        entry.exists = directory >= 0 && ::fstatat(directory, QFile::encodeName(entry.name).constData(),
                                                   &info, AT_SYMLINK_NOFOLLOW) == 0;
        // The other fields keep their former values here, so exists has to be looked at first.
        if (!entry.exists)
            continue;
        entry.regular = S_ISREG(info.st_mode);
        entry.size = info.st_size;
        entry.modifiedNs = nanoseconds(info.st_mtim);
        entry.changedNs = nanoseconds(info.st_ctim);
        entry.inode = info.st_ino;
    }
    if (directory >= 0)
        ::close(directory);
}
