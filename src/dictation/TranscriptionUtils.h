#pragma once

#include <QString>

#include <optional>

// Reads transcripts out of the speech-to-text endpoint's reply: one JSON object, or several written back to
// back, each maybe carrying a "transcript" string.
class TranscriptionUtils
{
public:
    // Every "transcript" string of the reply, trimmed, joined with single spaces; empty when there is none.
    static QString extractTranscript(const QString& reply);
    // The same, or nothing when the reply carries no "transcript" string at all (an error's reply).
    static std::optional<QString> findTranscript(const QString& reply);
    // The trimmed "transcript" string of one JSON object, or none.
    static std::optional<QString> parseTranscriptObject(const QString& piece);
};
