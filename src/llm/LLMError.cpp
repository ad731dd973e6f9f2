#include "LLMError.h"

#include <QCoreApplication>

namespace {

constexpr auto llmDomain = "LLMError";
constexpr auto downloadDomain = "ModelDownloader";

QString withCause(const QString& message, const QString& cause)
{
    return cause.isEmpty() ? message : message + QStringLiteral(": ") + cause;
}

} // namespace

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
    case LLMError::commandStartError:
        return QCoreApplication::translate("LLMError", "Could not run the model server program");
    case LLMError::modelListError:
        return QCoreApplication::translate("LLMError", "Could not list the installed models");
    }
    return {};
}

Error makeLLMError(LLMError error, const QString& cause)
{
    return Error{QString::fromLatin1(llmDomain), int(error), withCause(llmErrorMessage(error), cause)};
}

std::optional<LLMError> llmErrorOf(const Error& error)
{
    if (error.domain != QLatin1String(llmDomain) || error.code < int(LLMError::serverBinaryNotFound) ||
        error.code > int(LLMError::modelListError))
        return std::nullopt;
    return LLMError(error.code);
}

QString modelDownloadErrorMessage(ModelDownloadError error)
{
    switch (error) {
    case ModelDownloadError::commandStartError:
        return QCoreApplication::translate("ModelDownloader", "Could not run the download command");
    case ModelDownloadError::temporaryFolderError:
        return QCoreApplication::translate("ModelDownloader",
                                           "Could not create a temporary Modelfile folder");
    case ModelDownloadError::modelfileWriteError:
        return QCoreApplication::translate("ModelDownloader", "Could not write the Modelfile");
    case ModelDownloadError::temporaryFolderKept:
        return QCoreApplication::translate("ModelDownloader",
                                           "Could not remove the temporary Modelfile folder");
    }
    return {};
}

Error makeModelDownloadError(ModelDownloadError error, const QString& cause)
{
    return Error{QString::fromLatin1(downloadDomain), int(error),
                 withCause(modelDownloadErrorMessage(error), cause)};
}

std::optional<ModelDownloadError> modelDownloadErrorOf(const Error& error)
{
    if (error.domain != QLatin1String(downloadDomain) ||
        error.code < int(ModelDownloadError::commandStartError) ||
        error.code > int(ModelDownloadError::temporaryFolderKept))
        return std::nullopt;
    return ModelDownloadError(error.code);
}
