#pragma once

#include <QString>

// Puts finished transcripts into the focused field. Implemented by the text-insertion service.
class TranscriptInserter
{
public:
    virtual ~TranscriptInserter() = default;

    // Called on the main thread. `isFinal` is false for interim text that a later call replaces.
    virtual void processTranscription(const QString& text, bool isFinal) = 0;
    // Forgets everything about the text inserted so far (a new speaking session begins).
    virtual void resetAllState() = 0;
};
