#include "files/UserDataFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

UserDataFile::UserDataFile(const QString& path, OddEntry oddEntry)
    : QSaveFile(path)
    , m_oddEntry(oddEntry)
{}

bool UserDataFile::open(OpenMode mode)
{
    const QByteArray name = QFile::encodeName(fileName());
    struct stat info
    {
    };
    // A folder is left to QSaveFile, which refuses it with its own words.
    if (::lstat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        if (m_oddEntry == OddEntry::refuse) {
            setErrorString(S_ISLNK(info.st_mode)
                               ? tr("Not saved, because the file is a link")
                               : tr("Not saved, because the file is a pipe, a device or a socket"));
            return false;
        }
        // Removing the entry removes the link itself, never what it leads to.
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return QSaveFile::open(mode);
}
