/*
 * Gives the title and the message shown for a dictation problem. Both functions are plain lookups
 * by the enum value; messages about words that were not transcribed are put together from a first
 * sentence, whereNotHeard and, for the local recogniser, recognizerAdvice. Nothing is stored, so
 * each call translates anew into the language installed at that moment.
 */
#include "dictation/DictationProblem.h"

#include <QCoreApplication>

namespace {

// What the person can do about a recogniser that stops with an error, wherever it stopped.
QString recognizerAdvice()
{
    // Free functions have no tr() of their own, so the context is named in the call. Qt's tools
    // collect the texts from string literals, so a text built at run time would not be found for
    // translation.
    return QCoreApplication::translate(
        "DictationProblem",
        "The speech model may be damaged: remove it and download it again in Settings, Dictation. If that "
        "does not help, start Talvo from a terminal to read the recognizer's error.");
}

// Where the words that were not transcribed are: `byService` for those the speech-to-text service did not
// hear.
QString whereNotHeard(bool byService, FailedPhrases recording)
{
    // Two choices are made here: `recording` decides whether words are reported as lost,
    // `byService` picks the wording. The wording for the recogniser says "them" and "They", so it
    // must follow a sentence that names the words; the one for the service stands by itself.
    if (recording == FailedPhrases::notAllKept)
        return byService
                   ? QCoreApplication::translate(
                         "DictationProblem",
                         "Talvo could not keep all it did not hear as a recording, so some words are lost; "
                         "start Talvo from a terminal to read why.")
                   : QCoreApplication::translate(
                         "DictationProblem",
                         "Talvo could not keep all of them as a recording either, so some are lost.");
    // Any value other than notAllKept ends here and promises that the words are kept. A new
    // FailedPhrases value for which that is untrue needs a branch of its own.
    return byService ? QCoreApplication::translate("DictationProblem",
                                                   "What it did not hear is kept as a recording, and Talvo "
                                                   "turns it into text at a later start.")
                     : QCoreApplication::translate(
                           "DictationProblem",
                           "They are kept as a recording, and Talvo turns them into text at a later start.");
}

} // namespace

QString dictationProblemTitle(DictationProblem problem)
{
    // There is no default case, so a compiler that checks switches over enums can warn when a new
    // problem has no title.
    switch (problem) {
    case DictationProblem::missingSpeechModel:
        return QCoreApplication::translate("DictationProblem", "Speech Model Needed");
    case DictationProblem::missingRecognizer:
        return QCoreApplication::translate("DictationProblem", "No Speech Recognizer");
    case DictationProblem::speechServiceUnreachable:
        return QCoreApplication::translate("DictationProblem", "Speech Service Unavailable");
    // The two share a title, as the words are missing either way; the message tells which side
    // failed.
    case DictationProblem::recognizerFailed:
    case DictationProblem::speechServiceFailed:
        return QCoreApplication::translate("DictationProblem", "Transcription Failed");
    case DictationProblem::recognizerCheckFailed:
        return QCoreApplication::translate("DictationProblem", "Speech Recognizer Failed");
    case DictationProblem::passwordField:
        return QCoreApplication::translate("DictationProblem", "Password Field");
    case DictationProblem::fieldDidNotAnswer:
    case DictationProblem::fieldNotFound:
    case DictationProblem::selectedCell:
        return QCoreApplication::translate("DictationProblem", "Nothing Typed");
    case DictationProblem::diskFull:
        return QCoreApplication::translate("DictationProblem", "Recording Stopped");
    // These have the same title as the field problems above but stand in a group of their own, so
    // a change of that text has to be made in both places.
    case DictationProblem::clipboardTaken:
    case DictationProblem::clipboardRefused:
    case DictationProblem::pasteNotRead:
    case DictationProblem::focusMoved:
        return QCoreApplication::translate("DictationProblem", "Nothing Typed");
    // It does not say that nothing was typed, because the field may have received whatever was
    // copied in the meantime.
    case DictationProblem::pasteTaken:
        return QCoreApplication::translate("DictationProblem", "Words Not Typed");
    }
    // Reached just by a value that names no enumerator; the caller then gets a null string.
    return {};
}

// `recording` matters for speechServiceUnreachable, speechServiceFailed and recognizerFailed; the
// other messages ignore it.
QString dictationProblemMessage(DictationProblem problem, FailedPhrases recording)
{
    switch (problem) {
    case DictationProblem::missingSpeechModel:
        return QCoreApplication::translate("DictationProblem",
                                           "Download the speech model to start dictating.");
    case DictationProblem::missingRecognizer:
        return QCoreApplication::translate(
            "DictationProblem",
            "No speech recognizer was found. Talvo needs whisper-cli of whisper.cpp, or its "
            "own talvo-recognize; the README explains how to install them.");
    // With notAllKept this reads "The speech-to-text service cannot be reached. Talvo could not
    // keep all it did not hear as a recording, ...". The parts are translated separately and
    // joined with one space, so each must be a complete sentence.
    case DictationProblem::speechServiceUnreachable:
        return QCoreApplication::translate("DictationProblem",
                                           "The speech-to-text service cannot be reached.") +
               u' ' + whereNotHeard(true, recording);
    case DictationProblem::speechServiceFailed:
        return QCoreApplication::translate("DictationProblem",
                                           "The speech-to-text service answered with an error, so these "
                                           "words were not transcribed.") +
               u' ' + whereNotHeard(true, recording);
    // The order counts: what happened, where the words are, what to do. The middle part refers
    // back to "these words" in the first.
    case DictationProblem::recognizerFailed:
        return QCoreApplication::translate(
                   "DictationProblem",
                   "The speech recognizer stopped with an error, so these words were not transcribed.") +
               u' ' + whereNotHeard(false, recording) + u' ' + recognizerAdvice();
    // The check fails before dictation starts, so there are no words to account for and just the
    // advice follows.
    case DictationProblem::recognizerCheckFailed:
        return QCoreApplication::translate(
                   "DictationProblem",
                   "The speech recognizer stopped with an error when Talvo tried it, so dictation cannot "
                   "start.") +
               u' ' + recognizerAdvice();
    // Here the field is known to be a password field, and the message does not speak of the
    // clipboard. In the next two cases that is merely possible, and the words are said to be on
    // the clipboard.
    case DictationProblem::passwordField:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: dictation does not type into password fields.");
    case DictationProblem::fieldDidNotAnswer:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: the focused field did not answer in time, so it could be "
                                "a password field. Your words are on the clipboard, ready to paste.");
    case DictationProblem::fieldNotFound:
        return QCoreApplication::translate(
            "DictationProblem",
            "Nothing was typed: the focused field could not be found in time, so it could "
            "be a password field. Your words are on the clipboard, ready to paste.");
    // If three phrases were typed into a selected cell, just the third would remain, hence the
    // advice to edit the cell first.
    case DictationProblem::selectedCell:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: a cell is selected but not being edited, so each phrase "
                                "would replace the one "
                                "before. Your words are on the clipboard: edit the cell, then paste them.");
    case DictationProblem::diskFull:
        return QCoreApplication::translate("DictationProblem",
                                           "The recording could not be written, the disk may be full: it "
                                           "stopped. Free some space on the disk, then start again.");
    case DictationProblem::clipboardTaken:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: another program took the clipboard as your words were "
                                "pasted. Your words are on the clipboard, ready to paste.");
    // The words could not be put on the clipboard, so the message cannot send the person there. It
    // ends with a colon: whoever shows it has to add the words after it.
    case DictationProblem::clipboardRefused:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: another program would not let go of the clipboard, so "
                                "your words could not be pasted. Here they are:");
    // The clipboard keeps the newer copy, so these words too have to be shown right after the
    // message, which ends with a colon.
    case DictationProblem::pasteTaken:
        return QCoreApplication::translate(
            "DictationProblem",
            "Your words were not typed: something was copied as they were pasted, so the field may have got "
            "that copy instead. What was copied stays on the clipboard. Here are your words:");
    case DictationProblem::pasteNotRead:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: the focused window did not paste your words. Your words "
                                "are on the clipboard, ready to paste.");
    // The words are on the clipboard in this case, so the message is complete without showing
    // them.
    case DictationProblem::focusMoved:
        return QCoreApplication::translate(
            "DictationProblem", "Nothing was typed: the window you dictated into no longer has the keyboard. "
                                "Your words are on the clipboard, ready to paste.");
    }
    return {};
}
