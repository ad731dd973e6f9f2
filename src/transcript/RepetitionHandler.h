#pragma once

#include <QString>
#include <QStringList>

class ControlTextRewriter;
class QLineEdit;
class QWidget;
class TextFormatter;

// Recognises the ways speech recognisers repeat themselves (a phrase twice, a word three times, a sentence
// again with a small change) and repairs them.
class RepetitionHandler
{
public:
    RepetitionHandler(ControlTextRewriter& directTextInsertion, TextFormatter& textFormatter);

    bool hasRepetitionPattern(const QString& text) const;
    QString removeRepeatedWords(const QString& sentence) const;
    QString deduplicateSentences(const QString& text) const;
    QString extractFirstMeaningfulSentence(const QString& text) const;

    // Looks at what this dictation session put into the control (`finalizedText`, found in the control's
    // text) and, when that shows a repetition, rewrites only that part. Text the user had in the control
    // before or after it is kept. True when the control was rewritten.
    bool fixRepetitionInActiveField(QLineEdit* textField, QWidget* textView, const QString& finalizedText);

    bool isRepetitionOfPreviousText(const QString& previousText, const QString& newText) const;

    static QStringList words(const QString& text);
    static QStringList sentences(const QString& text);

private:
    ControlTextRewriter& m_directTextInsertion;
    TextFormatter& m_textFormatter;
};
