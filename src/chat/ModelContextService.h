#pragma once

#include "chat/Message.h"

#include <QString>

// How many tokens one local send may use: small for utility requests, large for conversation, for any model.
class ModelContextService
{
public:
    static int getMaxTokens(MessageMode mode, const QString& modelName);
};
