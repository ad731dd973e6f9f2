#pragma once

#include "Error.h"

#include <QList>
#include <QString>
#include <QStringList>

// The entries of one folder with what a cache needs to tell whether a file changed since it last looked,
// without following links. Names come from one pass over the directory; describing them costs one small
// system call each, and callers with thousands may describe slices of them on several threads at once.
// Failures of listing a folder, as `Error` values of the domain "FolderEntries".
enum class FolderEntriesError
{
    notOpened = 1, // message: "<folder>: <the system's words>"
};

namespace FolderEntries {

struct Entry
{
    QString name;
    // False when the entry was gone by the time it was described.
    bool exists = false;
    // A plain file; links, pipes, devices and sockets are not.
    bool regular = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
};

// Every name but "." and "..", in no particular order. Fails when the folder cannot be opened.
Result<QStringList> names(const QString& folder);
// Fills in what the count entries from first are, by their names.
void describe(const QString& folder, Entry* first, qsizetype count);

} // namespace FolderEntries
