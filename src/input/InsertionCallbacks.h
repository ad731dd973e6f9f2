#pragma once

#include <QString>

#include <functional>
#include <utility>

// How the insertion routes report back to the text-insertion service, and ask it for help.
using UpdateFinalizedText = std::function<void(const QString& text)>;
using UpdateStreamingPosition = std::function<void(int start, int length)>;
using CheckRepetition = std::function<bool(const QString& previousText, const QString& updatedText)>;
using SplitCommonPrefix =
    std::function<std::pair<QString, QString>(const QString& oldText, const QString& newText)>;
