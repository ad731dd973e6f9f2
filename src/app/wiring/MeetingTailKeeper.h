#pragma once

#include "meetings/KeptMeetingAudio.h"

#include <QObject>

class AudioManager;
class AudioProcessingQueueService;
class MeetingNoteManager;
class WhisperManager;

// A meeting's last words are transcribed a moment after its Stop. Quitting in that moment waits for them (at
// most `quitWaitLimit` seconds), with a small window that says so; what is not transcribed by then is kept as
// audio in the data folder, and the next start transcribes it into its note. Quitting during a meeting stops
// it first, so its words up to the quit are kept the same way. Kept words that the next start cannot
// transcribe either (the recogniser fails, the speech-to-text service is out of reach) are kept again.
class MeetingTailKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr double quitWaitLimit = 30.0;

    MeetingTailKeeper(MeetingNoteManager& meetings, AudioManager& audio, AudioProcessingQueueService& queue,
                      WhisperManager& whisper, KeptMeetingAudio kept, double waitLimit = quitWaitLimit,
                      QObject* parent = nullptr);

    // Once the notes are listed and the recogniser is ready: the kept tails go into the line of segments,
    // each for its note.
    void resumeKeptTails();
    // At quit: a meeting still being recorded is stopped; the last words of the meetings stopped are waited
    // for, and kept when the wait ends first.
    void finishBeforeQuit();

private:
    // Where a resumed tail's recordings go when their transcription fails.
    struct KeptAgain
    {
        QString noteId;
        QString folder;
        int files = 0;
    };

    void keepWhatIsLeft();
    void keepAgain(KeptAgain& again, const QString& file);

    MeetingNoteManager& m_meetings;
    AudioManager& m_audio;
    AudioProcessingQueueService& m_queue;
    WhisperManager& m_whisper;
    KeptMeetingAudio m_kept;
    double m_waitLimit;
    bool m_resumed = false;
    // Quit has set the line's recordings aside: a run that ends after that is kept by it.
    bool m_setAside = false;
};
