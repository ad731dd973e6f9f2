#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class DesktopNotifier;
class SpeechToTextUploader;
class WhisperManager;

// The recordings of dictated phrases that a quit could not wait for are kept, a folder per quit (see
// DictationQuitWait). A start turns them into text once the recogniser is ready: each folder's recordings, in
// the order they were said, are transcribed into its text file, after the words kept there already; each
// recording goes only once its words are written. The person is told where, by a notification naming the
// folder. As the dictation does, they go to the speech-to-text service when there is no local recogniser
// ready. A recording neither can hear stays for the next start, and the notice says what turns it into text.
class KeptDictationAudio : public QObject
{
    Q_OBJECT

public:
    // `service`: the speech-to-text service the dictation uses (none: only the local recogniser).
    KeptDictationAudio(WhisperManager& whisper, SpeechToTextUploader* service, DesktopNotifier* notifier,
                       QObject* parent = nullptr);

    // Once per start.
    void start();

private:
    struct Kept
    {
        QString folder;
        QString file;
    };
    void next();
    void sendToService(const Kept& kept);
    void notHeard(const Kept& kept, const QString& why);
    void heard(const Kept& kept, const QString& words);
    // The folder's recordings are all turned into text: the person is told where it is.
    void folderDone(const QString& folder);

    WhisperManager& m_whisper;
    SpeechToTextUploader* m_service;
    DesktopNotifier* m_notifier;
    bool m_started = false;
    QList<Kept> m_left;
    // Folders whose recordings could not all be written as text.
    QStringList m_failed;
    // Some recording could not be heard because no local recogniser was ready.
    bool m_withoutRecognizer = false;
};
