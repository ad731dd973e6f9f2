#pragma once

#include "Error.h"
#include "notes/NoteStorageError.h"
#include "notes/NoteWriteQueue.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// The base of the Markdown note stores (plain notes and meeting notes): where the note folders live, the
// checks that keep a note id from steering a path, the front-matter and date forms of the note files, the
// atomic write and the one background writer of the store.
//
// A note id is accepted only as a canonical UUID: any other id, from a file or a caller, is refused before
// it reaches a path. The file operations are safe from any thread.
class BaseNoteStorage
{
public:
    static const QString errorDomain; // "BaseNoteStorage"

    struct FrontMatter
    {
        // Keys to trimmed, unquoted values; a later key replaces an earlier one.
        QMap<QString, QString> metadata;
        // The text after the closing "---" line (without that line's break); the whole text without one.
        QString body;
        bool present = false;
    };

    // A file of the folder as read: its text, and whether it was valid UTF-8 (damaged: read as far as it
    // can be) or could not be opened at all (unreadable: no text).
    struct ReadFile
    {
        QString fileName;
        QString text;
        bool damaged = false;
        bool unreadable = false;
        QString problem;
        // Of the file's bytes as read: a save refuses to replace a file whose bytes have changed since.
        QByteArray digest;
    };

    // `relativeFolder` is below the data folder, e.g. "Talvo/LocalNotes".
    explicit BaseNoteStorage(QString relativeFolder);
    virtual ~BaseNoteStorage();
    BaseNoteStorage(const BaseNoteStorage&) = delete;
    BaseNoteStorage& operator=(const BaseNoteStorage&) = delete;

    // The user's data folder (XDG data home); `noDataFolder` when there is none.
    static Result<QString> applicationSupportDirectory();
    Result<QString> folder() const;
    // <folder>/<id>.md; refused for an id that is not a UUID.
    Result<QString> fileURL(const QString& id) const;
    // A plain file name of the folder (no separators, no "..") as a path; refused otherwise.
    Result<QString> pathOfFileName(const QString& fileName) const;

    static bool isValidNoteId(const QString& id);
    static QString newNoteId();
    // "2025-03-01T09:30:00Z".
    static QString formatDate(const QDateTime& date);
    // The form written above, or a numeric offset in place of Z; other ISO 8601 forms of other editors are
    // read leniently. None when the text is no date.
    static std::optional<QDateTime> parseDate(const QString& text);

    // CR+LF and lone CR count as one line break.
    static QString normalizedLineBreaks(const QString& text);
    // A first line "---" opens front matter only when the lines up to the next "---" read as key: value
    // lines; otherwise (a Markdown rule, a journal's dividers) the whole text is the note's.
    static FrontMatter parseFrontMatter(const QString& text);
    // Whether the lines between the two "---" lines are front matter: the first is a "key: value" line and
    // every other one a key line, a continuation (indented or a list item), a comment or blank; or they
    // name a note id, as a file this store wrote does whatever its title held.
    static bool isFrontMatterBlock(const QList<QStringView>& lines);
    // The key of a "key: value" (or "key:") line; empty for any other line.
    static QStringView keyOfLine(QStringView line);
    // Identifies a file's bytes; equal bytes give equal digests. A final line break is left out: an editor
    // that adds one to a file (or takes it away) on saving has not changed the note.
    static QByteArray digestOf(const QByteArray& bytes);
    // The bytes without one final line break (CR LF, LF or CR).
    static QByteArrayView withoutFinalLineBreak(QByteArrayView bytes);
    // A front-matter value written so that it reads back exactly: quoted and escaped when it holds line
    // breaks, quotes, a backslash, or spaces at its ends; raw otherwise.
    static QString frontMatterValue(const QString& value);
    // The value as one line for places that cannot quote (a heading): line breaks become spaces.
    static QString singleLine(const QString& value);

    // Every "*.md" file of the folder (extension exactly "md"), read in listing order. A missing folder is
    // an empty list and is not created.
    Result<QList<ReadFile>> readAllFiles() const;
    // The same files handed over one at a time, so that no more than one file's text is held at once.
    Result<void> forEachFile(const std::function<void(ReadFile&&)>& visit) const;
    // One file of the folder by its plain name, read as readAllFiles reads each; a name that is not a plain
    // file name of the folder is unreadable.
    ReadFile readFileNamed(const QString& fileName) const;
    // Removes the note's file: the file it was last stored under and <id>.md; only for a note that knows no
    // file of its own and has no <id>.md, the .md file whose front-matter id is exactly this id. Never
    // matches on other text. A file is removed only while it holds a version of the note the store's keeper
    // of item files knows (read or written in this run): when another program
    // changed one, nothing is removed and the removal fails with changedOnDisk; when one cannot be read,
    // nothing is removed and it fails with readFailed.
    Result<void> removeNoteFile(const QString& id, const std::optional<QString>& lastSavedFilename) const;

    NoteWriteQueue& writer() { return m_writer; }
    // What the store knows of its note files, and the rule every read, save and look follows.
    ItemFileKeeper& files() { return m_files; }
    const ItemFileKeeper& files() const { return m_files; }
    // Waits until every queued write and removal is done (tests, shutdown).
    void waitForIdle() { m_writer.waitForIdle(); }

private:
    static ReadFile readFileAt(const QString& path, const QString& folder);

    QString m_relativeFolder;
    ItemFileKeeper m_files;
    NoteWriteQueue m_writer;
};
