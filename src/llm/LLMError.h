#pragma once

#include "Error.h"

#include <QString>

#include <optional>

// Failures of the local model server, each with one fixed message. They travel as `Error` values of the
// domain "LLMError" whose code is the case's number.
enum class LLMError
{
    serverBinaryNotFound = 1,
    ollamaBinaryNotFound,
    serverStartError,
    ollamaStartError,
    modelDirectoryError,
    modelDownloadError,
};

QString llmErrorMessage(LLMError error);
Error makeLLMError(LLMError error);
// The case an error stands for, when it is one of ours.
std::optional<LLMError> llmErrorOf(const Error& error);
