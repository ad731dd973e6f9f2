#pragma once

#include "Error.h"

#include <QList>
#include <QString>

// The entries of one folder with what a cache needs to tell whether a file changed since it last looked:
// read in one pass of the directory, without following links, so a listing of thousands of files costs one
// small system call per entry.
namespace FolderEntries {

struct Entry
{
    QString name;
    // A plain file; links, pipes, devices and sockets are not.
    bool regular = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
};

// Every entry but "." and "..", in no particular order. Fails when the folder cannot be opened.
Result<QList<Entry>> list(const QString& folder);

} // namespace FolderEntries
