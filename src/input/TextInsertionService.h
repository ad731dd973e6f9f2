#pragma once

#include "dictation/TranscriptInserter.h"
#include "input/AccessibilityTextInsertion.h"
#include "input/ClipboardTextInsertion.h"
#include "input/DirectTextInsertion.h"
#include "transcript/RepetitionHandler.h"
#include "transcript/TextFormatter.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QTextEdit>

#include <memory>

// The one place where dictated text enters the text control with the keyboard focus: Talvo's own text field
// or text view when one is registered, else the focused field of the active application. Cleans each
// transcript, remembers what it put into the control during the current dictation, and passes the text to a
// route. Main thread only.
class TextInsertionService : public TranscriptInserter, public TextFormatter::Owner
{
public:
    // `keys` sends the paste chords into other applications.
    explicit TextInsertionService(KeyInjector& keys);
    ~TextInsertionService() override;

    void resetAllState() override;
    // A new recording (or the same one going on after a device change): everything is reset. What is kept
    // stays kept: the words of a recording are kept together, whatever starts meanwhile.
    void beginRecording();
    void processTranscription(const QString& text, bool isFinal) override;
    void setPhraseRecording(quint64 recording) override
    {
        accessibilityTextInsertion.setPhraseRecording(recording);
    }
    void setLastInsertedText(const QString& text) override { lastInsertedText = text; }
    virtual void insertText(const QString& text, bool isTemporary);
    virtual void replaceTemporaryText(const QString& oldText, const QString& newText);

    QString lastInsertedText;
    bool isNewRecordingSession = true;
    int streamingInsertionStart = 0;
    int streamingInsertedLength = 0;
    QString streamingInsertedText;
    QString finalizedText;

    TextFormatter textFormatter;
    DirectTextInsertion directTextInsertion;
    ClipboardTextInsertion clipboardTextInsertion;
    AccessibilityTextInsertion accessibilityTextInsertion;
    RepetitionHandler repetitionHandler;

    QPointer<QLineEdit> activeTextField;
    QPointer<QTextEdit> activeTextView;

    // The callbacks handed to the routes; each holds the service weakly.
    UpdateFinalizedText updateFinalizedText() const;
    UpdateStreamingPosition updateStreamingPosition() const;
    CheckRepetition checkRepetition() const;
    SplitCommonPrefix splitCommonPrefix() const;

    // What a temporary transcript keeps: letters, digits, punctuation, spaces and tabs, single spaces,
    // trimmed.
    static QString cleanedTemporaryText(const QString& text);

private:
    void resetSegmentTracking();

    std::shared_ptr<TextInsertionService*> m_self;
    // Counts the resets: what a route reports for a phrase of an earlier session is stale.
    quint64 m_session = 0;
};
