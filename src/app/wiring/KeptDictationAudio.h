#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class DesktopNotifier;
class WhisperManager;

// The recordings of dictated phrases that a quit could not wait for are kept, a folder per quit (see
// DictationQuitWait). A start turns them into text once the recogniser is ready: each folder's recordings, in
// the order they were said, are transcribed into its text file, after the words kept there already; each
// recording goes only once its words are written. The person is told where, by a notification naming the
// folder. A recording the recogniser cannot hear stays for the next start.
class KeptDictationAudio : public QObject
{
    Q_OBJECT

public:
    KeptDictationAudio(WhisperManager& whisper, DesktopNotifier* notifier, QObject* parent = nullptr);

    // Once per start.
    void start();

private:
    struct Kept
    {
        QString folder;
        QString file;
    };
    void next();
    void heard(const Kept& kept, const QString& words);
    // The folder's recordings are all turned into text: the person is told where it is.
    void folderDone(const QString& folder);

    WhisperManager& m_whisper;
    DesktopNotifier* m_notifier;
    bool m_started = false;
    QList<Kept> m_left;
    // Folders whose recordings could not all be written as text.
    QStringList m_failed;
};
