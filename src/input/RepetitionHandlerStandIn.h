#pragma once

// STAND-IN until the dictation subsystem's repetition handler lands: it finds no repetition. Replace by
// dictation/RepetitionHandler.h.

#include <QString>

class DirectTextInsertion;
class QLineEdit;
class QTextEdit;
class TextFormatter;

class RepetitionHandler
{
public:
    RepetitionHandler(DirectTextInsertion& directTextInsertion, TextFormatter& textFormatter);

    bool fixRepetitionInActiveField(QLineEdit* textField, QTextEdit* textView, const QString& finalizedText);
    bool isRepetitionOfPreviousText(const QString& previousText, const QString& updatedText);

private:
    DirectTextInsertion& m_directTextInsertion;
    TextFormatter& m_textFormatter;
};
