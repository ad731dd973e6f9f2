#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Failures of the local model server and its commands, each with one fixed message. They travel as `Error`
// values of the domain "LLMError" whose code is the case's number.
enum class LLMError
{
    serverBinaryNotFound = 1,
    ollamaBinaryNotFound,
    serverStartError,
    ollamaStartError,
    modelDirectoryError,
    modelDownloadError,
    commandStartError, // a command of the server program could not be started; the cause follows
    modelListError,    // the installed models could not be listed; the cause follows
};

QString llmErrorMessage(LLMError error);
// `cause`, when given, is said after the case's message ("...: <cause>").
Error makeLLMError(LLMError error, const QString& cause = {});
// The case an error stands for, when it is one of ours.
std::optional<LLMError> llmErrorOf(const Error& error);

// Failures of fetching a model that are not the server's, in the domain "ModelDownloader".
enum class ModelDownloadError
{
    commandStartError = 1, // the download command could not be started; the cause follows
    temporaryFolderError,  // no private folder for the one-line Modelfile
    modelfileWriteError,   // the Modelfile could not be written
    temporaryFolderKept,   // the Modelfile folder could not be removed afterwards
};

QString modelDownloadErrorMessage(ModelDownloadError error);
Error makeModelDownloadError(ModelDownloadError error, const QString& cause = {});
std::optional<ModelDownloadError> modelDownloadErrorOf(const Error& error);
