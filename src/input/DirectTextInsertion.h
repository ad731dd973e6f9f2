#pragma once

#include "input/InsertionCallbacks.h"
#include "transcript/ControlTextRewriter.h"

#include <QString>

class QLineEdit;
class QTextEdit;
class QWidget;

// Writes dictated text straight into one of Talvo's own text controls through the control's own interface.
// Keeps no state: the service's finalized text and callbacks come in with each call.
class DirectTextInsertion : public ControlTextRewriter
{
public:
    // Deferred to the next turn of the main loop; returns at once.
    void insertIntoTextField(const QString& text, QLineEdit* textField, bool isTemporary,
                             const QString& finalizedText, UpdateFinalizedText updateFinalizedText,
                             UpdateStreamingPosition updateStreamingPosition);
    void insertIntoTextView(const QString& text, QTextEdit* textView, bool isTemporary,
                            const QString& finalizedText, UpdateFinalizedText updateFinalizedText,
                            UpdateStreamingPosition updateStreamingPosition);

    void replaceTemporaryTextInTextField(const QString& oldText, const QString& newText, QLineEdit* textField,
                                         const QString& finalizedText, const CheckRepetition& checkRepetition,
                                         const SplitCommonPrefix& splitCommonPrefix,
                                         const UpdateFinalizedText& updateFinalizedText);
    void replaceTemporaryTextInTextView(const QString& oldText, const QString& newText, QTextEdit* textView,
                                        const QString& finalizedText, const CheckRepetition& checkRepetition,
                                        const UpdateFinalizedText& updateFinalizedText);

    // Rewrites a control whose text ran into severe repetition; false when no control is given.
    // `textView` is a QTextEdit or QPlainTextEdit.
    bool resetForSevereRepetition(const QString& text, QLineEdit* textField, QWidget* textView,
                                  const QString& finalizedText) override;

    // The finalized text after `text` is added to `finalizedText`.
    static QString extendedFinalizedText(const QString& finalizedText, const QString& text);
    // The whole text a replacement falls back to when it would repeat earlier text.
    static QString resetText(const QString& newText, const QString& finalizedText);
};
