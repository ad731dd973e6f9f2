#pragma once

#include "Error.h"

#include <QString>

// Failures of the Markdown note files, each with one message. They travel as `Error` values of the domain
// "BaseNoteStorage" whose code is the case's number.
enum class NoteStorageError
{
    noDataFolder = 1,
    folderNotCreated,  // detail: the folder
    writeFailed,       // detail: "<file>: <the file system's words>"
    removeFailed,      // detail: "<file>: <the file system's words>"
    invalidNoteId,     // also a file name outside the notes folder, with its own message
    folderNotReadable, // detail: the folder
    readFailed,        // detail: "<file>: <the reason>"
    notUtf8Text,       // detail: the file
    changedOnDisk,     // detail: the file
    // Another program changed the file; what was typed here went into a new note's file beside it.
    keptAsNewNote, // detail: the file
};

inline QString noteStorageErrorMessage(NoteStorageError error, const QString& detail = {})
{
    switch (error) {
    case NoteStorageError::noDataFolder:
        return QStringLiteral("Could not find application support directory");
    case NoteStorageError::folderNotCreated:
        return QStringLiteral("Could not create the folder %1").arg(detail);
    case NoteStorageError::writeFailed:
        return QStringLiteral("Could not write %1").arg(detail);
    case NoteStorageError::removeFailed:
        return QStringLiteral("Could not remove %1").arg(detail);
    case NoteStorageError::invalidNoteId:
        return QStringLiteral("The note id is not a valid identifier");
    case NoteStorageError::folderNotReadable:
        return QStringLiteral("Could not list the notes folder %1").arg(detail);
    case NoteStorageError::readFailed:
        return QStringLiteral("Could not read %1").arg(detail);
    case NoteStorageError::notUtf8Text:
        return QStringLiteral("%1 is not valid UTF-8 text").arg(detail);
    case NoteStorageError::changedOnDisk:
        return QStringLiteral("%1 was changed by another program since it was read").arg(detail);
    case NoteStorageError::keptAsNewNote:
        return QStringLiteral("%1 was changed by another program since it was read; what was typed here is "
                              "kept as a new note beside it")
            .arg(detail);
    }
    return detail;
}

// As `makeError` does, ready to return as the failure of a Result.
inline std::unexpected<Error> makeNoteStorageError(NoteStorageError error, const QString& detail = {})
{
    return makeError(QStringLiteral("BaseNoteStorage"), int(error), noteStorageErrorMessage(error, detail));
}
