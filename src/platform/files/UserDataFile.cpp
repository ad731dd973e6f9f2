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
    // Unbuffered, a failed write keeps the system's reason ("No space left on device"); a write buffered
    // until the commit fails there with no reason at all.
    return QSaveFile::open(mode | QIODevice::Unbuffered);
}

qint64 UserDataFile::writeData(const char* data, qint64 length)
{
    // A write that fills the disk stores part of the data and says nothing; writing the rest then fails with
    // the system's reason, which the caller can show.
    qint64 written = 0;
    while (written < length) {
        const qint64 step = QSaveFile::writeData(data + written, length - written);
        if (step <= 0)
            return -1;
        written += step;
    }
    return written;
}
