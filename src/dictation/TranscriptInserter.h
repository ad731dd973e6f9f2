#pragma once

#include <QString>
#include <QtGlobal>

// Puts finished transcripts into the focused field. Implemented by the text-insertion service.
class TranscriptInserter
{
public:
    virtual ~TranscriptInserter() = default;

    // Called on the main thread. `isFinal` is false for interim text that a later call replaces.
    virtual void processTranscription(const QString& text, bool isFinal) = 0;
    // The recording the transcripts given from now on were said in (0: none known).
    virtual void setPhraseRecording(quint64 recording) { (void)recording; }
    // Forgets everything about the text inserted so far (a new speaking session begins).
    virtual void resetAllState() = 0;
};
