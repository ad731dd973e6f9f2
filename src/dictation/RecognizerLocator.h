#pragma once

#include <QString>

// Finds the command-line speech recogniser to run, in this order: the program named by the user default
// "recognizerPath", then by the environment variable TALVO_RECOGNIZER; a "whisper-cli" installed among
// Talvo's own files; "whisper-cli" on the PATH; else the built-in "talvo-recognize".
class RecognizerLocator
{
public:
    // The absolute path of an executable file, or empty when none is found.
    static QString find();
};
