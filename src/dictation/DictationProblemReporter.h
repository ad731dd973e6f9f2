#pragma once

#include "Error.h"
#include "dictation/DictationProblem.h"
#include "dictation/RecordingGate.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class DesktopNotifier;
class WhisperManager;

// Makes dictation failures visible. Before a dictation starts it checks that speech can become text (the
// speech model is there, a recogniser is installed); while one runs it hears of failed phrases. Each problem
// is shown on the recording panel every time it stops a dictation, and as a desktop notification once per
// cause, until the speech model becomes ready again.
class DictationProblemReporter : public QObject, public RecordingGate
{
    Q_OBJECT

public:
    using RecognizerFinder = std::function<QString()>;

    DictationProblemReporter(WhisperManager& whisper, DesktopNotifier* notifier,
                             RecognizerFinder findRecognizer, QObject* parent = nullptr);

    bool mayStartRecording() override;

    // A phrase could not be transcribed.
    void reportRecognizerFailure(const Error& error);
    void reportSpeechServiceUnreachable();
    void reportSpeechServiceFailed();
    // Dictated text was held back from a field that hides its text.
    void reportPasswordField();
    // Dictated text was kept on the clipboard because the focused field did not answer; the panel shows it.
    void reportFieldDidNotAnswer(const QString& keptText);
    // The same when the focused field could not be found in time.
    void reportFieldNotFound(const QString& keptText);
    // The same when a cell was selected but not being edited.
    void reportSelectedCell(const QString& keptText);
    // Another program held or took the clipboard, so dictated text was not typed; the panel shows it, and
    // says whether it is on the clipboard.
    void reportClipboardTaken(const QString& keptText, bool onClipboard);
    // Something was copied before the target read the words: the copy stays, the words are shown.
    void reportPasteTaken(const QString& keptText);
    // No program asked for the clipboard when dictated text was pasted, so it was not typed; it is on the
    // clipboard, and the panel shows it.
    void reportPasteNotRead(const QString& keptText);
    // The window the dictation was said in no longer had the keyboard, so dictated text was not typed; it is
    // on the clipboard, and the panel shows it.
    void reportFocusMoved(const QString& keptText);
    // The recording could not be written any more.
    void reportDiskFull();
    // A phrase that was not transcribed could not be kept as a recording either: the message of its problem,
    // shown or still to come in this dictation, says that some words are lost.
    void reportFailedPhraseLost();
    // Kept words were written into `file` on the disk as they were kept, or could not be (`problem` says
    // why): the panel's message with the words says where they are, or that they are not saved; so does the
    // first notification of its kind.
    void keptWordsWritten(const QString& file, const QString& problem);

    std::optional<DictationProblem> currentProblem() const { return m_current; }
    QString currentMessage() const;
    // Starts the speech model's download; the panel offers it while the model is missing.
    void startModelDownload();
    bool canDownloadModel() const;

    bool speechModelIsPresent() const;

Q_SIGNALS:
    // The panel should show `problem`; a running dictation should stop.
    void problemRaised(DictationProblem problem);
    void currentProblemChanged();

private:
    void raise(DictationProblem problem);
    void clearWhenReady();
    // Whether the problem's message goes with the kept words.
    static bool showsKeptWords(DictationProblem problem);
    // Where the kept words are saved, as a sentence; empty while none were written.
    QString whereKept() const;
    // Whether the problem's message says where the phrases that were not transcribed are.
    static bool tellsOfFailedPhrases(DictationProblem problem);
    QString messageOf(DictationProblem problem) const;

    QPointer<WhisperManager> m_whisper;
    QPointer<DesktopNotifier> m_notifier;
    RecognizerFinder m_findRecognizer;
    std::optional<DictationProblem> m_current;
    QSet<int> m_notified;
    // Problems raised since the last recording started: a full disk is told once for all it stops.
    QSet<int> m_raisedSinceStart;
    // Whether a phrase of this dictation that was not transcribed is lost.
    FailedPhrases m_failedPhrases = FailedPhrases::kept;
    QString m_keptText;
    // The kept words the panel was last told of.
    QString m_keptTextShown;
    // Where the kept words were last written, or why they could not be; and what the panel was last told.
    QString m_keptFile;
    QString m_keptFileProblem;
    QString m_whereShown;
};
