#pragma once

#include "app/wiring/QuitLastFiles.h"
#include "dictation/RecordingOrigin.h"
#include "meetings/KeptMeetingAudio.h"
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteStorage.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class AudioManager;
class AudioProcessingQueueService;
class MeetingNoteManager;
class WhisperManager;

// Keeps every recorded passage of a meeting until its words are in the note's file. A meeting is recorded
// into a folder of its own in the data folder, with its note's id beside the recordings, and each passage
// goes once its words are in the note's file: a crash at any moment (during the meeting, after its Stop,
// while quitting) leaves what is not in the note yet, and the next start transcribes it into its note. A
// passage that cannot be transcribed (the recogniser fails or passes its time limit) stays kept for the next
// start. A meeting's last words are transcribed a moment after its Stop. Quitting in that moment waits for
// them (at most `quitWaitLimit` seconds), with a small window that says so, and starts nothing new meanwhile;
// what is not transcribed by then stays kept. Quitting during a meeting stops it first. Kept words whose note
// is not listed stay kept unless the note is known to be gone: deleted here, or missing from a notes folder
// listed whole at the start (every note file of it read, and not a folder made again since by a welcome
// note).
class MeetingTailKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr double quitWaitLimit = 30.0;
    // How long an end that cannot wait gives the recorder's last file to reach the line of segments.
    static constexpr double lastFileLimit = QuitLastFiles::limit;

    MeetingTailKeeper(MeetingNoteManager& meetings, AudioManager& audio, AudioProcessingQueueService& queue,
                      WhisperManager& whisper, KeptMeetingAudio kept, double waitLimit = quitWaitLimit,
                      QObject* parent = nullptr);
    ~MeetingTailKeeper() override;

    // Once the notes are listed and the recogniser is ready: the kept tails of earlier runs go into the line
    // of segments, each for its note.
    void resumeKeptTails();
    // At quit: a meeting still being recorded is stopped; the last words of the meetings stopped are waited
    // for, and kept when the wait ends first.
    void finishBeforeQuit();
    // Whether a dictation's last phrases may still be typed: the window of the quit's wait leaves the
    // keyboard where they go.
    void setDictationTyping(std::function<bool()> typing) { m_dictationTyping = std::move(typing); }

private:
    struct LiveTail
    {
        QString folder;
        MeetingNotePtr note;
    };

    void beginLiveTail(const MeetingNotePtr& note, quint64 recordingId);
    // A passage of a meeting recorded into its kept folder: a copy goes into the line.
    bool takeLiveSegment(const QString& file, const QDateTime& said,
                         const std::optional<RecordingOrigin>& recording, bool endsSession);
    void endLiveTail(quint64 recordingId);
    // Another program changed the file of a note and the person's version went on beside it as a note of
    // its own: the words this run keeps for the note, recorded or taken up, are kept for that version.
    void followKeptVersions();
    // The note the words of `note` go to now: the person's version it went on in, if any.
    static MeetingNotePtr latest(MeetingNotePtr note);
    // The start's listing found no note in the notes folder (not there, not readable, empty): every tail is
    // marked so, before anything makes the folder again.
    void markTailsIfFolderOutOfReach();
    void resumeTails(const QList<KeptMeetingAudio::Tail>& tails,
                     const std::optional<MeetingNoteStorage::ListingState>& listing);
    // The line transcribes a copy of a kept recording; the recording stays kept until its words are in the
    // note's file.
    bool queueKeptCopy(const MeetingNotePtr& note, const QString& file, const QDateTime& said,
                       const RecordingOrigin& recording, bool endsSession, bool live);
    void keptFileDone(const MeetingNotePtr& note, const QString& file, bool transcribed, bool live);
    // The note's delete is running: `then` runs once it has ended, while the note's words stay kept. A note
    // whose file was kept but that is listed as another program's newer file keeps them for the next start.
    void afterDelete(const MeetingNotePtr& note, std::function<void()> then);
    void deleteEnded(const QString& noteId);
    void keepWhatIsLeft();
    // The recorder's stopped recordings hand their last files on now, and these reach the line.
    void finishLastFiles();

    MeetingNoteManager& m_meetings;
    AudioManager& m_audio;
    AudioProcessingQueueService& m_queue;
    WhisperManager& m_whisper;
    KeptMeetingAudio m_kept;
    double m_waitLimit;
    std::function<bool()> m_dictationTyping;
    bool m_resumed = false;
    // Quit has set the line's recordings aside: a run that ends after that is kept by it.
    bool m_setAside = false;
    // The recordings of kept words taken up by this start: their files stay kept until transcribed.
    QSet<quint64> m_resumedRecordings;
    // Meetings recorded by this run, by recording.
    QHash<quint64, LiveTail> m_live;
    QSet<QString> m_liveFolders;
    // The note of each folder of kept words this run records into or took up, by folder.
    QHash<QString, MeetingNotePtr> m_tailNotes;
    // Notes this run deleted: their kept words go with them.
    QSet<QString> m_deletedNotes;
    // What waits for a note's running delete, by note id.
    struct AfterDelete
    {
        MeetingNotePtr note;
        std::function<void()> then;
    };
    QMultiHash<QString, AfterDelete> m_afterDelete;
    // Recordings whose end has reached the line of segments.
    QSet<quint64> m_endsAnnounced;
};
