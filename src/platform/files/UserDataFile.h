#pragma once

#include <QSaveFile>
#include <QString>

// Saves one file of the user's data or settings in full, replacing the old file at once, as QSaveFile does;
// but it never writes through what stands at the path. Other programs, sync tools and people also write to
// these folders, and QSaveFile alone would replace whatever a link there leads to, or turn a pipe or a device
// into a regular file. So before the save, a link, a pipe, a device or a socket at the path is either refused
// (the save fails with a clear message and the entry stays as it is) or, for files this program derives from
// others and can always write again, removed so that a regular file takes its place. What a link leads to is
// never touched.
class UserDataFile : public QSaveFile
{
    Q_OBJECT

public:
    enum class OddEntry
    {
        refuse,
        replace,
    };

    explicit UserDataFile(const QString& path, OddEntry oddEntry = OddEntry::refuse);

    // Fails without touching the path when it holds a refused entry; like QSaveFile's own messages, the
    // error string does not name the path: "Not saved, because the file is a link" or "Not saved, because
    // the file is a pipe, a device or a socket".
    bool open(OpenMode mode) override;
    // Once open: the file that replaces `path` (the one it was made from) carries that file's own extended
    // attributes of the "user." space (a file manager's tags and ratings, a sync tool's marks). One that
    // cannot be kept (the folder's file system takes none, no room) is logged and left out: the save goes on.
    // False when any was left out.
    bool keepAttributesOf(const QString& path);

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    OddEntry m_oddEntry;
};
