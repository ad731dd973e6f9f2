#pragma once

#include <QString>

// Why a dictation cannot turn speech into text. Each has one short message for the recording panel and the
// desktop notification.
enum class DictationProblem
{
    missingSpeechModel,
    missingRecognizer,
    speechServiceUnreachable,
    // The speech-to-text service answered without a transcript.
    speechServiceFailed,
    // The recogniser stopped with an error on a dictated phrase: the phrase is kept as a recording, and a
    // later start turns it into text.
    recognizerFailed,
    // The recogniser failed its check before anything was recorded: dictation does not start.
    recognizerCheckFailed,
    // The focused field hides its text (a password entry), so dictation puts nothing there.
    passwordField,
    // The focused field did not say in time what it is: the words are kept on the clipboard instead.
    fieldDidNotAnswer,
    // The focused field could not be found in time: the words are kept on the clipboard instead.
    fieldNotFound,
    // A table's cell was selected but not being edited, so a paste would replace the cell: the words are
    // kept on the clipboard instead.
    selectedCell,
    // The recording could not be written (the disk is full): it stopped.
    diskFull,
    // Another program took the clipboard as the words were pasted: they are on the clipboard instead.
    clipboardTaken,
    // Another program held on to the clipboard: the words could be neither pasted nor put on it.
    clipboardRefused,
    // Another program (or the person) copied something before the target read the words: that copy stays on
    // the clipboard, the words are shown, and the field may have got the copy instead.
    pasteTaken,
    // No program asked for the clipboard when the words were pasted: they are on the clipboard instead.
    pasteNotRead,
    // The window the dictation was said in no longer had the keyboard when the words were ready: they are
    // on the clipboard instead of in whatever window has it now.
    focusMoved,
};

// Whether every dictated phrase that was not transcribed could be kept as a recording for a later start.
enum class FailedPhrases
{
    kept,
    notAllKept,
};

QString dictationProblemTitle(DictationProblem problem);
// `recording` matters to the problems whose phrases are not transcribed: the message says where they are.
QString dictationProblemMessage(DictationProblem problem, FailedPhrases recording = FailedPhrases::kept);
