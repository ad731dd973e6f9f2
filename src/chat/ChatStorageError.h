#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Failures of the chat files, each with one message. They travel as `Error` values of the domain
// "ChatStorage" whose code is the case's number; the cases that report the file system's own words take
// them as the detail.
enum class ChatStorageError
{
    noDataFolder = 1,
    invalidChatId,
    notAFolder,         // detail: the folder
    deleteFailed,       // detail: the file system's words
    readFailed,         // detail: the reader's words
    folderNotCreated,   // detail: the folder
    damagedFileNotKept, // detail: the file
    writeFailed,        // detail: the file system's words
};

QString chatStorageErrorMessage(ChatStorageError error, const QString& detail = {});
// As `makeError` does, ready to return as the failure of a Result.
std::unexpected<Error> makeChatStorageError(ChatStorageError error, const QString& detail = {});
// The case an error stands for, when it is one of these.
std::optional<ChatStorageError> chatStorageErrorOf(const Error& error);
