#pragma once

#include <QString>

// Why a dictation cannot turn speech into text. Each has one short message for the recording panel and the
// desktop notification.
enum class DictationProblem
{
    missingSpeechModel,
    missingRecognizer,
    speechServiceUnreachable,
    recognizerFailed,
    // The focused field hides its text (a password entry), so dictation puts nothing there.
    passwordField,
};

QString dictationProblemTitle(DictationProblem problem);
QString dictationProblemMessage(DictationProblem problem);
