#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

// Reading a file of the user's data folders, which other programs, sync tools and people also write to:
// only a regular file is read, a link only when it leads to a regular file inside the same folder, and never
// more than `maxBytes`. A pipe, a device or a socket is refused at once instead of blocking the reader.
// Why a file was not read, as `Error` values of the domain "RegularFile"; the message is always
// "<path>: <why>".
enum class RegularFileError
{
    unreadable = 1, // why: the system's words
    danglingLink,
    linkOutOfFolder,
    notRegular,
    tooLarge, // why: the limit
};

namespace RegularFile {

Result<QByteArray> read(const QString& path, const QString& folder, qint64 maxBytes);
// Whether a link in the file's own folder leads to the regular file at `path` (a file manager's or the
// person's "latest.md"): a save that moved the file to another name would leave that link leading nowhere.
bool isLinkedTo(const QString& path);

} // namespace RegularFile
