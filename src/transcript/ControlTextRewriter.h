#pragma once

#include <QString>

class QLineEdit;
class QWidget;

// Rewrites the content of one of the application's own text controls after a repetition was repaired.
// Implemented by the direct text insertion of the text-insertion service.
class ControlTextRewriter
{
public:
    virtual ~ControlTextRewriter() = default;

    // Replaces the content of `field`, else of `view` (a QPlainTextEdit or QTextEdit), else of the focused
    // element of the active application: with `text` when `finalizedText` is empty, otherwise with
    // `finalizedText` alone when it contains `text`, else with `finalizedText`, a space and `text`.
    // True when a control was rewritten.
    virtual bool resetForSevereRepetition(const QString& text, QLineEdit* field, QWidget* view,
                                          const QString& finalizedText) = 0;
};
