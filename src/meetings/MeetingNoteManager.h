#pragma once

#include "chat/MeetingNoteDirectory.h"
#include "dictation/MeetingTranscriptReceiver.h"
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteStorage.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class CameraMonitor;
class FolderManager;
class MeetingNoteStorage;
class MeetingPanel;
class MeetingRecorder;

// Owns the list of meeting notes and the recording of a meeting into one of them: loads the notes at start
// (with a welcome note for somebody who has none), creates and deletes notes (with the chats bound to them),
// starts and stops a meeting recording with its floating panel, and appends each transcript of the meeting
// to the note being recorded, the last words said before the stop included. Main thread only.
class MeetingNoteManager : public QObject, public MeetingTranscriptReceiver, public MeetingNoteDirectory
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)

public:
    struct Services
    {
        MeetingNoteStorage* storage = nullptr;
        MeetingRecorder* recorder = nullptr;    // none: notes can be kept but not recorded
        MeetingPanel* panel = nullptr;          // none: no floating panel
        FolderManager* folderManager = nullptr; // none: deleting a note leaves its chats
        CameraMonitor* cameraMonitor = nullptr; // none: cameras start nothing
    };

    static const QString welcomeTitle;
    static const QString welcomeContent;
    // The sentence earlier versions wrote as the summary at every stop of a recording.
    static const QString summaryPlaceholder;
    // Why a delete removed nothing when another program had changed the note's file.
    static const QString changedBeforeDeleteMessage;
    // What a save says when another program had changed the note's file: the other program's title, then
    // the title of the person's version written beside it.
    static QString keptBothMessage(const QString& theirs, const QString& yours);

    explicit MeetingNoteManager(Services services, QObject* parent = nullptr);
    ~MeetingNoteManager() override;

    // The start-up load.
    void start();

    const QList<MeetingNotePtr>& meetingNotes() const { return m_meetingNotes; }
    MeetingNotePtr selectedMeetingNote() const { return m_selectedMeetingNote; }
    // The note the person leaves is looked at once more; the one chosen shows its file as it is now (the
    // note selected may be a new object of the same id).
    // Taken by value: the note given may be an element of the list, which this replaces.
    void setSelectedMeetingNote(MeetingNotePtr note);
    // Renamed from the list: a file another program changed since it was read is taken first, the shown
    // note's too unless typing waits to be saved there.
    void renameMeetingNote(MeetingNotePtr note, const QString& title);
    // The person made the note to write in it (New Note): it is selected, and the page that shows it hands
    // the keyboard to its notes.
    void openMeetingNote(MeetingNotePtr note);
    MeetingNotePtr recordingMeetingNote() const { return m_recordingMeetingNote; }
    bool isLoading() const { return m_isLoading; }
    bool isRecording() const { return m_isRecording; }
    bool isCreatingWelcomeNote() const { return m_isCreatingWelcomeNote; }
    MeetingNoteStorage* storage() const { return m_services.storage; }
    // How the folder listed at the start-up load, before anything was written to it; none before that load.
    std::optional<MeetingNoteStorage::ListingState> startListing() const { return m_startListing; }
    // Why the last recording could not start or broke off; cleared by the next start and when another note is
    // chosen or made.
    std::optional<QString> recordingProblem() const { return m_recordingProblem; }

    void loadMeetingNotes(std::function<void()> done = {});
    // Writes a new note and puts it first in the list (not when the write failed). `done` receives the note
    // either way.
    void createMeetingNote(const QString& title, const QString& content,
                           std::function<void(MeetingNotePtr)> done = {});
    // Removes the note's file, then its chats. When the file cannot be removed the note is listed again; when
    // another program changed it, the note is listed as that newer file reads, and a delete of it from then
    // on removes it.
    void deleteMeetingNote(MeetingNotePtr note, std::function<void()> done = {});
    void startRecording(MeetingNotePtr note);
    void stopRecording(MeetingNotePtr note);
    void syncRecordingState();

    // Meetings stopped whose last words are still being transcribed: their recordings and note ids, oldest
    // first.
    QList<QPair<quint64, QString>> meetingsFinishing() const;
    // The words of recording `recordingId` (kept from an earlier run) go to `note`, as a stopped meeting's
    // last words do, until the recorder says that recording ended.
    void awaitLastWords(const MeetingNotePtr& note, quint64 recordingId);

    void handleTranscriptionResult(const QString& text, const QDateTime& date,
                                   const std::optional<RecordingOrigin>& recording = std::nullopt) override;
    bool containsMeetingNote(const QString& noteId) const override;
    bool isMeetingNoteBeingDeleted(const QString& noteId) const override;

Q_SIGNALS:
    // The start-up load has listed the folder (startListing); nothing is written to it before this returns.
    void startListed();
    void meetingNotesChanged();
    void selectedMeetingNoteChanged();
    void meetingNoteOpened(const MeetingNotePtr& note);
    void isLoadingChanged();
    void isRecordingChanged();
    void recordingProblemChanged();
    // A stopped meeting began or ended waiting for its last words.
    void meetingsFinishingChanged();
    // The recorder began recording the meeting of `note` as recording `recordingId`.
    void meetingRecordingStarted(const MeetingNotePtr& note, quint64 recordingId);
    // The note's file was removed: the note is gone for good.
    void meetingNoteDeleted(const QString& noteId);
    // A note's file could not be removed: the note is listed again, as it was or as another program changed
    // its file.
    void deleteFailed(const QString& noteId, const QString& message);
    // Another program changed a note's file while it was open: that file is listed as it is, and the
    // person's version, note `keptId`, takes the note's place; `message` names both.
    void keptBothVersions(const QString& keptId, const QString& message);
    // Anything a page showing a note may want to read again (a transcript passage, a stop, a reload).
    void changed();

private:
    void createWelcomeNote(std::function<void()> done);
    void setMeetingNotes(const QList<MeetingNotePtr>& notes);
    void setIsLoading(bool loading);
    void setIsRecording(bool recording);
    void setRecordingProblem(const std::optional<QString>& problem);
    void endRecording(MeetingNotePtr note);
    // The recording of the note is over and its last words are in: the summary is written.
    void finishMeeting(MeetingNotePtr note);
    void takeFinishedMeeting(quint64 recordingId);
    // Where a transcript that does not say which recording it comes from goes.
    void handleTranscriptOfNoKnownRecording(const QString& text);
    void logNoRecordingNote();
    void deleteBoundChats(const QString& noteId);
    // The file was kept: the note is listed again at `position` (as its newer file reads when another program
    // changed it), and the last words of `awaited` recordings go to it again.
    void relistAfterRefusedDelete(const MeetingNotePtr& note, qsizetype position,
                                  const QList<quint64>& awaited, const Error& why,
                                  std::optional<MeetingNoteStorage::StoredNote> newer);
    void setupCameraMonitoring();
    MeetingNotePtr noteFromStorage(const MeetingNoteStorage::StoredNote& stored);
    void watchNote(const MeetingNotePtr& note);
    // Whether the listed note's object may be replaced by one read from its file.
    bool takesFileAsIs(const MeetingNotePtr& note) const;
    // The note as its file is now when another program changed it (a new object in its place), else itself.
    MeetingNotePtr asItsFileIsNow(MeetingNotePtr note);
    MeetingNotePtr takeNewerFile(MeetingNotePtr note, MeetingNoteStorage::StoredNote newer);
    // The person left the note: its file is looked at once more, as the store's keeper rules it.
    void lookAgainAt(const MeetingNotePtr& note);
    void goOnInKeptVersion(const MeetingNotePtr& note, const MeetingNotePtr& successor,
                           const MeetingNoteStorage::KeptBeside& kept);

    Services m_services;
    QList<MeetingNotePtr> m_meetingNotes;
    MeetingNotePtr m_selectedMeetingNote;
    MeetingNotePtr m_recordingMeetingNote;
    // When the recording now running began: its time is counted into the note's length as it ends.
    QDateTime m_recordingStartedAt;
    bool m_isLoading = false;
    bool m_isRecording = false;
    bool m_isCreatingWelcomeNote = false;
    std::optional<QString> m_recordingProblem;
    std::optional<MeetingNoteStorage::ListingState> m_startListing;
    QSet<QString> m_deleting;
    // The recording the note being recorded gets its words from.
    quint64 m_recordingId = 0;
    // Meetings stopped whose last words are still being transcribed, oldest first, with their recordings:
    // a recording's transcripts go to its note until the recorder says it is finished. Null where that note
    // was deleted.
    struct Finishing
    {
        quint64 recordingId = 0;
        MeetingNotePtr note;
        // While the note's delete runs: its words and the recording's end wait here, for the note again if
        // its file is kept.
        MeetingNotePtr deleting;
        QStringList heldWords;
        bool ended = false;
    };
    // Gives the words to the finishing meeting's note, or holds them while its delete runs.
    void addFinishingWords(Finishing& finishing, const QString& text);
    // The delete of the note with `noteId` removed its file: what waited for it goes.
    void dropWhatWaitedForDelete(const QString& noteId);
    QList<Finishing> m_finishing;
};
