#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <sys/xattr.h>

// The extended attributes a file manager gives a file (its tags: "user.xdg.tags").
namespace FileAttributes {

inline constexpr const char* tags = "user.xdg.tags";

// False only where the file system holds no such attributes.
inline bool set(const QString& path, const char* name, const QByteArray& value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()),
                      0) == 0;
}

// The attribute's value; "<none>" when the file has none of that name.
inline QByteArray get(const QString& path, const char* name)
{
    char value[1024];
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return size < 0 ? QByteArray("<none>") : QByteArray(value, size);
}

} // namespace FileAttributes
