#include "files/UserDataFile.h"

#include "log/Log.h"

#include <QFile>

#include <optional>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

TALVO_LOGGING_CATEGORY(lcUserDataFile, "UserDataFile")

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The bytes a call that takes a buffer and its size gives, asking for the size first; none on failure (errno
// says why). Retried when the answer grew in between.
template <typename Call>
std::optional<QByteArray> sized(Call call)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray bytes(size, Qt::Uninitialized);
        const ssize_t got = call(bytes.data(), size_t(bytes.size()));
        if (got >= 0) {
            bytes.truncate(got);
            return bytes;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    errno = ERANGE;
    return std::nullopt;
}

} // namespace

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

bool UserDataFile::keepAttributesOf(const QString& path)
{
    const QByteArray from = QFile::encodeName(path);
    const int to = handle();
    if (to < 0)
        return false;
    const auto left = [](const QByteArray& name, const QString& why) {
        Log::warning(lcUserDataFile(),
                     QStringLiteral("An attribute of a file (%1) could not be kept at its save: %2")
                         .arg(QString::fromUtf8(name), why));
        return false;
    };
    const std::optional<QByteArray> names =
        sized([&](char* buffer, size_t size) { return ::listxattr(from.constData(), buffer, size); });
    if (!names) {
        // A file system that holds no attributes gives a file none to keep.
        if (errno == ENOTSUP || errno == ENOENT)
            return true;
        return left("user.*", systemError());
    }
    bool keptAll = true;
    for (const QByteArray& name : names->split('\0')) {
        if (!name.startsWith("user."))
            continue;
        const std::optional<QByteArray> value = sized([&](char* buffer, size_t size) {
            return ::getxattr(from.constData(), name.constData(), buffer, size);
        });
        if (!value) {
            keptAll = left(name, systemError());
            continue;
        }
        if (::fsetxattr(to, name.constData(), value->constData(), size_t(value->size()), 0) != 0)
            keptAll = left(name, systemError());
    }
    return keptAll;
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
