#include "app/wiring/MeetingTailKeeper.h"

#include "app/wiring/QuitLastFiles.h"
#include "app/wiring/QuitWait.h"

#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSegmentationService.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"
#include "meetings/MeetingNoteManager.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <memory>

TALVO_LOGGING_CATEGORY(lcMeetingTailKeeper, "MeetingTailKeeper")

namespace {

void say(const QString& line)
{
    Log::console(lcMeetingTailKeeper(), line);
}

} // namespace

MeetingTailKeeper::MeetingTailKeeper(MeetingNoteManager& meetings, AudioManager& audio,
                                     AudioProcessingQueueService& queue, WhisperManager& whisper,
                                     KeptMeetingAudio kept, double waitLimit, QObject* parent)
    : QObject(parent)
    , m_meetings(meetings)
    , m_audio(audio)
    , m_queue(queue)
    , m_whisper(whisper)
    , m_kept(std::move(kept))
    , m_waitLimit(waitLimit)
{
    NotificationCenter::defaultCenter().observe(
        AudioSegmentationService::recordingEndedNotification, this,
        [this](const Notification& notification) {
            if (const std::optional<RecordingOrigin> recording = RecordingOrigin::from(notification.userInfo))
                m_endsAnnounced.insert(recording->id);
        },
        &audio);
    NotificationCenter::defaultCenter().observe(
        AudioProcessingQueueService::recordingTranscribedNotification, this,
        [this](const Notification& notification) {
            if (const std::optional<RecordingOrigin> recording = RecordingOrigin::from(notification.userInfo))
                endLiveTail(recording->id);
        },
        &audio);
    // Before the welcome note can make the folder again, and whatever ends the run early.
    connect(&meetings, &MeetingNoteManager::startListed, this,
            &MeetingTailKeeper::markTailsIfFolderOutOfReach);
    connect(&meetings, &MeetingNoteManager::meetingRecordingStarted, this, &MeetingTailKeeper::beginLiveTail);
    connect(&meetings, &MeetingNoteManager::keptBothVersions, this, &MeetingTailKeeper::followKeptVersions);
    connect(&meetings, &MeetingNoteManager::isRecordingChanged, this, [this] {
        // What is recorded after the meeting (a dictation) is no part of it.
        if (!m_meetings.isRecording() && m_liveFolders.contains(m_audio.recordingService().folder()))
            m_audio.recordingService().setFolder({});
    });
    connect(&meetings, &MeetingNoteManager::meetingNoteDeleted, this, [this](const QString& noteId) {
        m_deletedNotes.insert(noteId);
        deleteEnded(noteId);
    });
    connect(&meetings, &MeetingNoteManager::deleteFailed, this,
            [this](const QString& noteId) { deleteEnded(noteId); });
    queue.setOutsideSegmentTaker(
        [this](const QString& file, const QDateTime& said, const std::optional<RecordingOrigin>& recording,
               bool endsSession) { return takeLiveSegment(file, said, recording, endsSession); });
}

MeetingTailKeeper::~MeetingTailKeeper()
{
    // Words just heard are saved into their notes now, so that their kept recordings go once written
    // rather than being heard again at the next start.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_queue.setOutsideSegmentTaker({});
    if (m_liveFolders.contains(m_audio.recordingService().folder()))
        m_audio.recordingService().setFolder({});
}

void MeetingTailKeeper::beginLiveTail(const MeetingNotePtr& note, quint64 recordingId)
{
    if (!note || recordingId == 0)
        return;
    const QString folder = m_kept.prepare(note->id());
    if (folder.isEmpty()) {
        say(QStringLiteral("Error: the meeting cannot be recorded into the data folder; a crash during it "
                           "would lose what is not transcribed yet"));
        return;
    }
    m_live.insert(recordingId, {folder, note});
    m_liveFolders.insert(folder);
    m_tailNotes.insert(folder, note);
    m_audio.recordingService().setFolder(folder);
}

bool MeetingTailKeeper::takeLiveSegment(const QString& file, const QDateTime& said,
                                        const std::optional<RecordingOrigin>& recording, bool endsSession)
{
    if (!recording)
        return false;
    const auto live = m_live.constFind(recording->id);
    if (live == m_live.cend() || QFileInfo(file).absolutePath() != QFileInfo(live->folder).absoluteFilePath())
        return false;
    if (!queueKeptCopy(live->note, file, said, *recording, endsSession, true))
        say(QStringLiteral(
                "Error: a passage of the meeting could not be transcribed now; it stays kept for the "
                "next start in ") +
            live->folder);
    return true;
}

void MeetingTailKeeper::endLiveTail(quint64 recordingId)
{
    const auto live = m_live.constFind(recordingId);
    if (live == m_live.cend())
        return;
    // A meeting that left no recording (nothing was said) leaves no folder; one whose passages are kept
    // keeps it until they are in the note.
    if (QDir(live->folder).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty() &&
        m_audio.recordingService().folder() != live->folder)
        QDir(live->folder).removeRecursively();
}

MeetingNotePtr MeetingTailKeeper::latest(MeetingNotePtr note)
{
    while (note && note->successor())
        note = note->successor();
    return note;
}

void MeetingTailKeeper::followKeptVersions()
{
    for (LiveTail& live : m_live)
        live.note = latest(live.note);
    for (auto it = m_tailNotes.begin(); it != m_tailNotes.end();) {
        // Folders whose words are all in their note are gone.
        if (!QFileInfo(it.key()).isDir()) {
            it = m_tailNotes.erase(it);
            continue;
        }
        const MeetingNotePtr now = latest(it.value());
        if (now != it.value()) {
            if (KeptMeetingAudio::setNoteId(it.key(), now->id()))
                it.value() = now;
            else
                say(QStringLiteral("Error: the kept words of a meeting still name the note another program "
                                   "changed; a crash now would take them there, in ") +
                    it.key());
        }
        ++it;
    }
}

void MeetingTailKeeper::markTailsIfFolderOutOfReach()
{
    const std::optional<MeetingNoteStorage::ListingState> listing = m_meetings.startListing();
    if (listing && listing->folderListed && listing->notesRead > 0)
        return;
    // No note of the folder could be listed: none of the kept words' notes is known to be gone, at this
    // start or at the next one, which finds the folder a welcome note made.
    for (const KeptMeetingAudio::Tail& tail : m_kept.tails())
        if (!tail.files.isEmpty() && !m_liveFolders.contains(tail.folder) &&
            !KeptMeetingAudio::markNotesFolderOutOfReach(tail))
            say(QStringLiteral("Error: the kept last words of a meeting could not be marked as waiting for "
                               "their notes folder, in ") +
                tail.folder);
}

void MeetingTailKeeper::resumeKeptTails()
{
    if (m_resumed)
        return;
    m_resumed = true;
    // Looked at before the listing could change: whether a note missing from it is known to be gone.
    const std::optional<MeetingNoteStorage::ListingState> listing = m_meetings.startListing();
    // Copies a run cut off left in the line's folder: their kept recordings are still kept.
    if (const QString folder = AppPaths::runtimeDir(); m_live.isEmpty() && !folder.isEmpty()) {
        const QDir runtime(folder);
        for (const QString& copy : runtime.entryList({QStringLiteral("recording_kept_*.wav")}, QDir::Files))
            QFile::remove(runtime.filePath(copy));
    }
    if (m_kept.tails().isEmpty())
        return;
    QPointer<MeetingTailKeeper> self(this);
    // Kept words are transcribed as the live ones are, so the recogniser is given its moment to be ready.
    m_whisper.waitUntilReady([self, listing] {
        if (self)
            self->resumeTails(self->m_kept.tails(), listing);
    });
}

void MeetingTailKeeper::resumeTails(const QList<KeptMeetingAudio::Tail>& tails,
                                    const std::optional<MeetingNoteStorage::ListingState>& listing)
{
    // A start whose notes folder was not there, could not be listed or held no notes is followed by a
    // welcome note that makes it again: from then on, that folder tells nothing of these notes.
    const bool folderOutOfReach = !listing || !listing->folderListed || listing->notesRead == 0;
    for (const KeptMeetingAudio::Tail& tail : tails) {
        // This run's own meetings are taken as they are recorded.
        if (m_liveFolders.contains(tail.folder))
            continue;
        MeetingNotePtr note;
        for (const MeetingNotePtr& listed : m_meetings.meetingNotes())
            if (listed->id() == tail.noteId)
                note = listed;
        if (tail.files.isEmpty()) {
            KeptMeetingAudio::remove(tail);
            continue;
        }
        if (!note) {
            const bool gone = m_deletedNotes.contains(tail.noteId) ||
                              (listing && listing->whole() && !tail.notesFolderWasOutOfReach);
            if (gone) {
                say(QStringLiteral(
                    "The kept last words of a meeting note that no longer exists are deleted"));
                KeptMeetingAudio::remove(tail);
                continue;
            }
            if (folderOutOfReach)
                KeptMeetingAudio::markNotesFolderOutOfReach(tail);
            // The note may only be out of reach (a file that could not be read, a folder not mounted yet):
            // the words stay kept for a start that lists it.
            say(QStringLiteral("Keeping the last words of a meeting note that is not listed, in ") +
                tail.folder);
            continue;
        }
        m_tailNotes.insert(tail.folder, note);
        const RecordingOrigin recording = m_audio.reserveRecording(true);
        m_resumedRecordings.insert(recording.id);
        m_meetings.awaitLastWords(note, recording.id);
        for (const QString& file : tail.files) {
            // A recording a crash cut off has an empty header; one cut off before its first sample holds
            // nothing of the voice.
            KeptMeetingAudio::finishCutOffRecording(file);
            if (QFileInfo(file).size() <= 44) {
                QFile::remove(file);
                continue;
            }
            if (!queueKeptCopy(note, file, QFileInfo(file).lastModified(), recording, false, false))
                say(QStringLiteral("Error: kept words could not be transcribed now; they stay kept in ") +
                    tail.folder);
        }
        m_queue.enqueueRecordingEnd(recording);
        say(QStringLiteral("Transcribing the kept last words of a meeting into its note"));
    }
}

bool MeetingTailKeeper::queueKeptCopy(const MeetingNotePtr& note, const QString& file, const QDateTime& said,
                                      const RecordingOrigin& recording, bool endsSession, bool live)
{
    AppPaths::ensureDir(AppPaths::runtimeDir());
    // The line deletes what it transcribes: it gets a copy, and the kept file stays until its words are in
    // the note's file, so a run cut off at any moment leaves it for the next start.
    const QString copy = AppPaths::runtimeDir() + QStringLiteral("/recording_kept_") +
                         QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".wav");
    if (!QFile::copy(file, copy)) {
        QFile::remove(copy);
        return false;
    }
    QPointer<MeetingTailKeeper> self(this);
    m_queue.enqueueSegment(
        QUrl::fromLocalFile(copy), said, recording,
        [self, note, file, live](bool transcribed) {
            if (self)
                self->keptFileDone(note, file, transcribed, live);
        },
        endsSession);
    return true;
}

void MeetingTailKeeper::keptFileDone(const MeetingNotePtr& note, const QString& file, bool transcribed,
                                     bool live)
{
    // Quit has ended the wait: what is still kept stays for the next start.
    if (m_setAside)
        return;
    const auto removeKept = [file] {
        QFile::remove(file);
        const QString folder = QFileInfo(file).absolutePath();
        if (QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty())
            QDir(folder).removeRecursively();
    };
    if (m_meetings.isMeetingNoteBeingDeleted(note->id())) {
        afterDelete(note,
                    [this, note, file, transcribed, live] { keptFileDone(note, file, transcribed, live); });
        return;
    }
    // Words of a note deleted here go with it (its transcripts are dropped, and it is never written again).
    if (m_deletedNotes.contains(note->id())) {
        say(QStringLiteral("The kept last words of a deleted meeting note are deleted with it"));
        removeKept();
        return;
    }
    if (!transcribed) {
        say(live ? QStringLiteral("A passage of the meeting could not be transcribed; it stays kept for the "
                                  "next start in ") +
                       QFileInfo(file).absolutePath()
                 : QStringLiteral("The kept last words of a meeting could not be transcribed; they stay kept "
                                  "for the next start"));
        return;
    }
    // The words reach the note right after this; the kept file goes as soon as the note's file holds them.
    const auto saveThenRemove = [this, note, removeKept] {
        if (m_deletedNotes.contains(note->id())) {
            removeKept();
            return;
        }
        note->save([removeKept](bool written) {
            if (written)
                removeKept();
        });
    };
    QMetaObject::invokeMethod(
        this,
        [this, note, saveThenRemove] {
            if (m_meetings.isMeetingNoteBeingDeleted(note->id()))
                afterDelete(note, saveThenRemove);
            else
                saveThenRemove();
        },
        Qt::QueuedConnection);
}

void MeetingTailKeeper::afterDelete(const MeetingNotePtr& note, std::function<void()> then)
{
    // Whether the note goes is not known until its file is removed; a refused delete keeps the note, and
    // its words are to reach its file.
    m_afterDelete.insert(note->id(), {note, std::move(then)});
}

void MeetingTailKeeper::deleteEnded(const QString& noteId)
{
    const QList<AfterDelete> waiting = m_afterDelete.values(noteId);
    m_afterDelete.remove(noteId);
    const QList<MeetingNotePtr> listed = m_meetings.meetingNotes();
    // values() gives the newest first.
    for (auto it = waiting.crbegin(); it != waiting.crend(); ++it) {
        if (m_deletedNotes.contains(noteId) || listed.contains(it->note))
            it->then();
        else
            say(QStringLiteral(
                "Words of a meeting note another program changed stay kept for the next start"));
    }
}

void MeetingTailKeeper::finishBeforeQuit()
{
    // Nothing new starts from here on: the program would end in the middle of it.
    m_audio.refuseNewRecordings();
    // A meeting still being recorded ends as a Stop ends it: what was said up to the quit is its last words.
    if (const MeetingNotePtr live = m_meetings.recordingMeetingNote(); live && m_meetings.isRecording()) {
        say(QStringLiteral("Quitting stops the meeting being recorded"));
        m_meetings.stopRecording(live);
    }
    if (m_meetings.meetingsFinishing().isEmpty())
        return;
    say(QStringLiteral("Quitting waits for the last words of the meeting"));
    QStringList titles;
    for (const auto& [recordingId, noteId] : m_meetings.meetingsFinishing())
        for (const MeetingNotePtr& note : m_meetings.meetingNotes())
            if (note->id() == noteId && !titles.contains(note->title()))
                titles.append(note->title());
    QuitWait wait(QuitWaitWindow::forMeetings(titles), m_waitLimit,
                  m_dictationTyping && m_dictationTyping() ? QuitWait::Keyboard::leftWhereItIs
                                                           : QuitWait::Keyboard::taken);
    // A hotkey or a record button pressed meanwhile does nothing: the window that says why comes forward.
    wait.bringForwardOn(&m_audio, &AudioManager::newRecordingRefused);
    wait.bringForwardOn(&m_meetings, &MeetingNoteManager::recordingProblemChanged);
    connect(&m_meetings, &MeetingNoteManager::meetingsFinishingChanged, &wait, [this, &wait] {
        if (m_meetings.meetingsFinishing().isEmpty())
            wait.finish();
    });
    const QuitWait::End end = wait.run();
    if (end == QuitWait::End::sessionEnded)
        say(QStringLiteral("The session ends: the last words of the meeting are kept now"));
    else if (end == QuitWait::End::quitNow)
        say(QStringLiteral("Quitting now: the last words of the meeting are kept for the next start"));
    // Whatever ended the wait, what is not transcribed yet is kept: the queue drops what it still holds.
    if (!m_meetings.meetingsFinishing().isEmpty())
        keepWhatIsLeft();
}

void MeetingTailKeeper::finishLastFiles()
{
    QuitLastFiles::finishNow(m_audio.recordingService(), [this] {
        for (const auto& [recordingId, noteId] : m_meetings.meetingsFinishing())
            if (!m_resumedRecordings.contains(recordingId) && !m_endsAnnounced.contains(recordingId))
                return true;
        return false;
    });
}

void MeetingTailKeeper::keepWhatIsLeft()
{
    // Kept words just heard are saved into their notes now, so their kept files go once written.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    finishLastFiles();
    m_setAside = true;
    for (const auto& [recordingId, noteId] : m_meetings.meetingsFinishing()) {
        if (m_resumedRecordings.contains(recordingId) || m_live.contains(recordingId)) {
            // Their kept files are still where they were; only the line's copies go.
            const QString copies = AppPaths::runtimeDir() + QStringLiteral("/kept_copies_") +
                                   QUuid::createUuid().toString(QUuid::Id128);
            (void)m_queue.setAside(recordingId, copies);
            QDir(copies).removeRecursively();
            if (m_live.contains(recordingId))
                say(QStringLiteral(
                    "Kept the last words of the meeting as audio; they are transcribed at the next start"));
            continue;
        }
        const QString folder = m_kept.prepare(noteId);
        if (folder.isEmpty()) {
            say(QStringLiteral("Error: the last words of the meeting could not be kept"));
            continue;
        }
        const QStringList files = m_queue.setAside(recordingId, folder);
        if (files.isEmpty()) {
            KeptMeetingAudio::remove({folder, noteId, {}});
            continue;
        }
        say(QStringLiteral(
            "Kept the last words of the meeting as audio; they are transcribed at the next start"));
    }
}
