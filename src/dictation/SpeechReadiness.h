#pragma once

#include <QCoreApplication>
#include <QString>

class WhisperManager;

// Whether dictation can transcribe on this computer, said in words a person can act on: the speech model
// must be a file that starts as a speech model does, and a recogniser must be there to run it.
class SpeechReadiness
{
    Q_DECLARE_TR_FUNCTIONS(SpeechReadiness)

public:
    enum class Problem
    {
        none,
        noModel,
        notASpeechModel,
        noRecognizer
    };

    static Problem check(const QString& modelPath, const QString& recognizerPath);
    // The selected model of `whisper` and the recogniser Talvo would run.
    static Problem current(const WhisperManager& whisper);
    // The same for the model in its usual place, without asking the model manager.
    static Problem installed();
    // The file begins with the speech model format's magic number.
    static bool isSpeechModel(const QString& path);
    // "Ready", or what is missing and how to mend it.
    static QString text(Problem problem);
};
