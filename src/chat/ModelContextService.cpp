/*
 * Chooses the token limit from the message mode alone, 10000 for utility and 120000 for every
 * other mode; the model name only reaches the log.
 */
#include "chat/ModelContextService.h"

#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcModelInfoService, "ModelInfoService")

int ModelContextService::getMaxTokens(MessageMode mode, const QString& modelName)
{
    Log::console(lcModelInfoService(),
                 QStringLiteral("Setting max tokens for %1 in %2 mode").arg(modelName, rawValue(mode)));
    if (mode == MessageMode::Utility) {
        Log::console(lcModelInfoService(), QStringLiteral("Using 10K tokens for utility mode"));
        return 10000;
    }
    Log::console(lcModelInfoService(), QStringLiteral("Using 120K tokens for chat mode"));
    return 120000;
}
