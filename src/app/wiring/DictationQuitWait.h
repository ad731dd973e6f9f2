#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class AudioManager;
class AudioProcessingQueueService;
class DesktopNotifier;
class KeptWordsFile;
class TextInsertionService;

// A dictation's last phrases are transcribed and typed a moment after its Stop, much later with a recogniser
// slower than speech. Quitting in that moment waits for them (for at most the time it is given), with the
// window of quit's waits (a countdown, and Quit Now), and starts nothing new meanwhile: they are typed where
// the person is, as they would have been. What is not typed when the wait ends (or at Quit Now) is kept in
// the data folder (as text when it was heard already, else as audio), and a notification says how many
// phrases and where they are, or how many could not be kept and why.
class DictationQuitWait : public QObject
{
    Q_OBJECT

public:
    // `keptWords`: where the words not typed go, those kept while Talvo ran as well.
    DictationQuitWait(AudioManager& audio, AudioProcessingQueueService& queue,
                      TextInsertionService& insertion, KeptWordsFile& keptWords, DesktopNotifier* notifier,
                      QObject* parent = nullptr);

    // Where the phrases not typed are kept, one folder a run: the recordings quit could not wait for, and in
    // a text file the words of those heard already.
    static QString keptFolder();
    static QString keptTextName() { return QStringLiteral("Phrases heard.txt"); }
    // What quit does once its wait is over (the person's clipboard put back, the words written, the
    // clipboard served to a keeper, the notice handed to the desktop) ends within this.
    static constexpr int kAfterTheWaitMs = 1000;
    // How long the person's clipboard, put back, is served for a clipboard keeper to take it as the process
    // ends, at most.
    static constexpr double kClipboardServeSeconds = 0.5;
    // The notice is handed to the desktop in this time at least, whatever came before it.
    static constexpr int kNoticeLeastMs = 200;

    // At quit, before anything is waited for: nothing new starts from here on, and a dictation still being
    // recorded ends as its hotkey's Stop ends it, so that what was said up to the quit is typed or kept as a
    // stopped dictation's phrases are.
    void stopBeforeQuit();
    void finishBeforeQuit(double waitLimit);
    // A stopped dictation's phrases are still on their way to the window they were said in.
    bool isTyping() const { return !settled(); }

Q_SIGNALS:
    // A phrase left the line of those waiting for the answer about the field, or a dictation's words were
    // all handed on.
    void phrasesMoved();
    // A phrase not typed was written into `file`, or could not be (`problem` says why), as it was kept.
    void keptWordsWritten(const QString& file, const QString& problem);

private:
    // Every stopped dictation's words are handed on, and the last of them typed or kept.
    bool settled() const;
    // Ends the pastes (the person's clipboard back), and keeps what is not typed: as text what was heard, as
    // audio what was not. No event runs between taking the words and writing them.
    void keepWhatIsLeft();
    // What the person is told: how many phrases are kept, how (`written` as text, `recordings` as audio) and
    // where; and how many are `lost`, and why when it is known. `earlier`: the phrases not typed before the
    // quit began, whose words are in `file` too.
    static QString notice(qsizetype written, qsizetype recordings, qsizetype lost, const QString& problem,
                          const QString& folder, qsizetype earlier, const QString& file);
    // The same for the phrases of the quit alone; empty when there are none.
    static QString quitNotice(qsizetype written, qsizetype recordings, qsizetype lost, const QString& problem,
                              const QString& folder);
    // Counts phrases written into the file (or not, when there is a `problem`).
    void tally(qsizetype phrases, const QString& problem);
    // The recorder's stopped recordings hand their last files on now, and these reach the line.
    void finishLastFiles();

    AudioManager& m_audio;
    AudioProcessingQueueService& m_queue;
    TextInsertionService& m_insertion;
    KeptWordsFile& m_keptWords;
    DesktopNotifier* m_notifier;
    // Dictations stopped whose words are not all handed on yet.
    QSet<quint64> m_finishing;
    // Recordings whose end has reached the line of segments.
    QSet<quint64> m_endsAnnounced;
    bool m_quitting = false;
    // Phrases of this run written into the file before quit began, and since; and those that could not be
    // since.
    qsizetype m_writtenBeforeQuit = 0;
    qsizetype m_keptSinceQuit = 0;
    qsizetype m_lostSinceQuit = 0;
};
