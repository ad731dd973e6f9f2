#pragma once

#include <QString>

// The languages the command-line recogniser understands, by code ("de") or by name ("german"), and "auto".
// Anything else never reaches its command line.
class RecognitionLanguages
{
public:
    static bool isAllowed(const QString& language);
};
