#pragma once

#include "meetings/KeptMeetingAudio.h"
#include "meetings/MeetingNote.h"

#include <QObject>
#include <QSet>

class AudioManager;
class AudioProcessingQueueService;
class MeetingNoteManager;
class WhisperManager;

// A meeting's last words are transcribed a moment after its Stop. Quitting in that moment waits for them (at
// most `quitWaitLimit` seconds), with a small window that says so, and starts nothing new meanwhile; what is
// not transcribed by then is kept as audio in the data folder, and the next start transcribes it into its
// note. Quitting during a meeting stops it first, so its words up to the quit are kept the same way. A kept
// recording goes only once its words are in the note's file: kept words that a start cannot transcribe (the
// recogniser fails, the speech-to-text service is out of reach, the program ends first) stay kept.
class MeetingTailKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr double quitWaitLimit = 30.0;
    // How long an end that cannot wait gives the recorder's last file to reach the line of segments.
    static constexpr double lastFileLimit = 1.0;

    MeetingTailKeeper(MeetingNoteManager& meetings, AudioManager& audio, AudioProcessingQueueService& queue,
                      WhisperManager& whisper, KeptMeetingAudio kept, double waitLimit = quitWaitLimit,
                      QObject* parent = nullptr);

    // Once the notes are listed and the recogniser is ready: the kept tails go into the line of segments,
    // each for its note. `notesFolderListed`: the notes folder was there when they were listed, so a note
    // missing from the list is gone (not merely out of reach) and its kept words go.
    void resumeKeptTails(bool notesFolderListed);
    // At quit: a meeting still being recorded is stopped; the last words of the meetings stopped are waited
    // for, and kept when the wait ends first.
    void finishBeforeQuit();

private:
    // A kept recording of an earlier run is transcribed (or not): it goes once its words are in the file.
    void keptFileDone(const MeetingNotePtr& note, const QString& file, bool transcribed);
    void keepWhatIsLeft();
    // The recorder's stopped recordings hand their last files on now, and these reach the line.
    void finishLastFiles();

    MeetingNoteManager& m_meetings;
    AudioManager& m_audio;
    AudioProcessingQueueService& m_queue;
    WhisperManager& m_whisper;
    KeptMeetingAudio m_kept;
    double m_waitLimit;
    bool m_resumed = false;
    // Quit has set the line's recordings aside: a run that ends after that is kept by it.
    bool m_setAside = false;
    // The recordings of kept words taken up by this start: their files stay kept until transcribed.
    QSet<quint64> m_resumedRecordings;
    // Recordings whose end has reached the line of segments.
    QSet<quint64> m_endsAnnounced;
};
