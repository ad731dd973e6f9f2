#include "LLMError.h"

#include <QCoreApplication>

namespace {
constexpr auto domain = "LLMError";
}

QString llmErrorMessage(LLMError error)
{
    switch (error) {
    case LLMError::serverBinaryNotFound:
        return QCoreApplication::translate("LLMError", "Could not find Ollama server binary in app bundle");
    case LLMError::ollamaBinaryNotFound:
        return QCoreApplication::translate("LLMError", "Could not find Ollama package binary in app bundle");
    case LLMError::serverStartError:
        return QCoreApplication::translate("LLMError", "Failed to start Ollama server");
    case LLMError::ollamaStartError:
        return QCoreApplication::translate("LLMError", "Failed to start Ollama process");
    case LLMError::modelDirectoryError:
        return QCoreApplication::translate("LLMError", "Failed to create models directory");
    case LLMError::modelDownloadError:
        return QCoreApplication::translate("LLMError", "Failed to download model");
    }
    return {};
}

Error makeLLMError(LLMError error)
{
    return Error{QString::fromLatin1(domain), int(error), llmErrorMessage(error)};
}

std::optional<LLMError> llmErrorOf(const Error& error)
{
    if (error.domain != QLatin1String(domain) || error.code < int(LLMError::serverBinaryNotFound) ||
        error.code > int(LLMError::modelDownloadError))
        return std::nullopt;
    return LLMError(error.code);
}
