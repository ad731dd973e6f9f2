#pragma once

#include "chat_ui/TextOutputFormat.h"

#include <QString>

// A small tokenizer with one grammar for the C family of languages (and the many that look like them): it
// finds comments, strings (triple-quoted ones over several lines), file paths (left plain), numbers,
// keywords, types (capitalised names), calls (a name before "("), properties and dot access (a name after
// "."), and preprocessing ("#" lines, "@" attributes), and feeds the pieces in order to a builder. Everything
// it does not recognise is plain text; nothing of the code is lost or changed.
class CodeTokenizer
{
public:
    static void tokenize(const QString& code, TextOutputFormat::Builder& builder);
};
