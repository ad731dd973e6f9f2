#include "meetings/MeetingNoteManager.h"

#include "chat/Chat.h"
#include "chat/FolderManager.h"
#include "log/Log.h"
#include "meetings/CameraMonitor.h"
#include "meetings/MeetingNoteStorage.h"
#include "meetings/MeetingPanel.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingTexts.h"
#include "scheduler/Scheduler.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <utility>

TALVO_LOGGING_CATEGORY(lcMeetingNoteManager, "MeetingNoteManager")

namespace {
void say(const QString& line)
{
    Log::console(lcMeetingNoteManager(), line);
}

QSet<QString> idsOf(const QList<MeetingNotePtr>& notes)
{
    QSet<QString> ids;
    for (const MeetingNotePtr& note : notes)
        ids.insert(note->id());
    return ids;
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

const QString MeetingNoteManager::welcomeTitle = QStringLiteral("Welcome to Talvo");
const QString MeetingNoteManager::welcomeContent = QString::fromUtf8(
    "# Welcome to Talvo!\n\nThis is your first note. Here are a few ways to get started:\n\n- Press the "
    "recording "
    "button to start capturing audio.\n- Type `/` to insert headers, lists, and other Markdown elements "
    "using the "
    "command menu.\n- Use the New Note button above the list, or Control+N, to create new notes.\n- Rename "
    "or delete notes by right-clicking on them.\n\nTalvo works quietly in the background\u2014designed to "
    "capture "
    "your "
    "thoughts, meetings, or anything you speak.\n\nEnjoy!");
const QString MeetingNoteManager::summaryPlaceholder =
    QStringLiteral("Meeting summary will be generated here using an LLM.");
const QString MeetingNoteManager::changedBeforeDeleteMessage =
    QStringLiteral("Another program changed this meeting note's file. Talvo now shows that newer version; "
                   "delete it again to remove it.");

MeetingNoteManager::MeetingNoteManager(Services services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    if (m_services.recorder) {
        connect(m_services.recorder, &MeetingRecorder::recordingFailed, this, [this](const QString& reason) {
            if (!m_recordingMeetingNote)
                return;
            say(QStringLiteral("⚠️ MeetingNoteManager: The meeting recording broke off: ") + reason);
            endRecording(m_recordingMeetingNote);
            setRecordingProblem(reason);
            Q_EMIT changed();
        });
        connect(m_services.recorder, &MeetingRecorder::recordingStopped, this,
                [this](quint64 recordingId, const QString& reason) {
                    const MeetingNotePtr note = m_recordingMeetingNote;
                    if (!note || m_recordingId != recordingId)
                        return;
                    say(QStringLiteral("⚠️ MeetingNoteManager: The meeting recording stopped: ") +
                        reason);
                    endRecording(note);
                    // What was said before the stop is still being transcribed; it belongs to this note.
                    say(QStringLiteral("Waiting for the last words of the meeting"));
                    m_finishing.append({recordingId, note});
                    Q_EMIT meetingsFinishingChanged();
                    setRecordingProblem(reason);
                    Q_EMIT changed();
                });
        connect(m_services.recorder, &MeetingRecorder::meetingFinished, this,
                &MeetingNoteManager::takeFinishedMeeting);
    }
    setupCameraMonitoring();
}

MeetingNoteManager::~MeetingNoteManager()
{
    // At quit every note written in this run is looked at once more: a sync tool's late echo of an earlier
    // save is written over again with the newest; another program's change since the last save is left as
    // it is. Saves still waiting do this themselves, and reach the disk before the store goes. A note that
    // took another program's file is a new object that saved nothing yet, but its item was written here.
    if (m_services.storage)
        for (const MeetingNotePtr& note : std::as_const(m_meetingNotes))
            if ((note->wasSavedHere() || m_services.storage->files().hasOwnWrites(note->id())) &&
                !note->isReadOnly())
                m_services.storage->lookAgain(note->snapshot(), note->lastSavedFilename().value_or(QString()),
                                              nullptr, {});
    if (m_services.cameraMonitor) {
        m_services.cameraMonitor->onCameraActivated = nullptr;
        m_services.cameraMonitor->onCameraDeactivated = nullptr;
    }
}

void MeetingNoteManager::start()
{
    setIsLoading(true);
    loadMeetingNotes([self = QPointer(this)] {
        if (self)
            self->setIsLoading(false);
    });
}

QString MeetingNoteManager::keptBothMessage(const QString& theirs, const QString& yours)
{
    // In the words the notes and templates use.
    return tr("Another program changed the file of \"%1\" while it was edited here. Both versions are kept: "
              "\"%1\" holds the other program's, and what was typed here is the new meeting note \"%2\", "
              "shown here.")
        .arg(theirs, yours);
}

MeetingNotePtr MeetingNoteManager::noteFromStorage(const MeetingNoteStorage::StoredNote& stored)
{
    const MeetingNotePtr note =
        MeetingNote::fromStorage(stored.data, stored.fileName, m_services.storage, stored.digest);
    if (stored.damaged) {
        // Shown as far as it reads, never written: the file keeps every byte it has.
        Log::warning(lcMeetingNoteManager(),
                     QStringLiteral("A meeting note file is not UTF-8 text; it is shown read-only and "
                                    "kept as it is"));
        note->setReadOnly(true);
    }
    watchNote(note);
    return note;
}

void MeetingNoteManager::watchNote(const MeetingNotePtr& note)
{
    connect(note.get(), &MeetingNote::keptBeside, this,
            [this, weak = std::weak_ptr<MeetingNote>(note)](const MeetingNotePtr& successor,
                                                            const MeetingNoteStorage::KeptBeside& kept) {
                if (const MeetingNotePtr note = weak.lock())
                    goOnInKeptVersion(note, successor, kept);
            });
}

void MeetingNoteManager::goOnInKeptVersion(const MeetingNotePtr& note, const MeetingNotePtr& successor,
                                           const MeetingNoteStorage::KeptBeside& kept)
{
    watchNote(successor);
    // The person's version takes the note's place; the other program's file is listed beside it as it
    // reads now.
    QList<MeetingNotePtr> listed = m_meetingNotes;
    const qsizetype at = listed.indexOf(note);
    if (at >= 0)
        listed[at] = successor;
    else
        listed.prepend(successor);
    if (kept.changed && !std::any_of(listed.cbegin(), listed.cend(), [&](const MeetingNotePtr& n) {
            return n->id() == kept.changed->data.id;
        }))
        listed.insert(listed.indexOf(successor) + 1, noteFromStorage(*kept.changed));
    if (m_recordingMeetingNote == note)
        m_recordingMeetingNote = successor;
    for (Finishing& finishing : m_finishing) {
        if (finishing.note == note)
            finishing.note = successor;
        if (finishing.deleting == note)
            finishing.deleting = successor;
    }
    setMeetingNotes(listed);
    if (m_selectedMeetingNote == note) {
        m_selectedMeetingNote = successor;
        Q_EMIT selectedMeetingNoteChanged();
    }
    const QString theirs = kept.changed ? kept.changed->data.title : note->title();
    const QString message = keptBothMessage(theirs, successor->title());
    Log::userContent(lcMeetingNoteManager(), message);
    Q_EMIT keptBothVersions(successor->id(), message);
}

bool MeetingNoteManager::takesFileAsIs(const MeetingNotePtr& note) const
{
    // A note taking a meeting's words, or going, keeps its object: those words and that delete reach it.
    if (!note || !m_services.storage || note->isRecording() || m_deleting.contains(note->id()) ||
        !m_meetingNotes.contains(note))
        return false;
    return std::none_of(m_finishing.cbegin(), m_finishing.cend(), [&](const Finishing& finishing) {
        return finishing.note == note || finishing.deleting == note;
    });
}

MeetingNotePtr MeetingNoteManager::takeNewerFile(MeetingNotePtr note, MeetingNoteStorage::StoredNote newer)
{
    newer.data.id = note->id();
    const MeetingNotePtr shown = noteFromStorage(newer);
    QList<MeetingNotePtr> listed = m_meetingNotes;
    listed[listed.indexOf(note)] = shown;
    setMeetingNotes(listed);
    Log::console(lcMeetingNoteManager(),
                 QStringLiteral("Meeting note %1 was changed by another program; its newer file is shown")
                     .arg(note->id()));
    return shown;
}

MeetingNotePtr MeetingNoteManager::asItsFileIsNow(MeetingNotePtr note)
{
    if (!takesFileAsIs(note))
        return note;
    std::optional<MeetingNoteStorage::StoredNote> newer =
        m_services.storage->newerFileOnOpening(note->id(), note->lastSavedFilename().value_or(QString()));
    return newer ? takeNewerFile(note, std::move(*newer)) : note;
}

void MeetingNoteManager::lookAgainAt(const MeetingNotePtr& note)
{
    // Every note the person leaves, saved here or not: one that took another program's file when it was
    // opened has a new object, and what was put back in its file since is taken (or, over a version written
    // here, written again) as the keeper rules.
    if (!note || !m_services.storage || note->isReadOnly())
        return;
    std::weak_ptr<MeetingNote> weak = note;
    m_services.storage->lookAgain(note->snapshot(), note->lastSavedFilename().value_or(QString()), this,
                                  [this, weak](std::optional<MeetingNoteStorage::StoredNote> theirs) {
                                      const MeetingNotePtr note = weak.lock();
                                      if (!theirs || !note || !takesFileAsIs(note))
                                          return;
                                      // Only while the keeper still rules so: nothing typed since, nothing
                                      // written or read since.
                                      if (m_services.storage->files().decide(
                                              note->id(), ItemFileKeeper::Road::look, theirs->digest,
                                              ItemFileKeeper::lookTicket(m_services.storage->files().round(
                                                  note->id()))) != ItemFileKeeper::Step::takeTheirs)
                                          return;
                                      const MeetingNotePtr shown = takeNewerFile(note, std::move(*theirs));
                                      if (m_selectedMeetingNote == note) {
                                          m_selectedMeetingNote = shown;
                                          Q_EMIT selectedMeetingNoteChanged();
                                      }
                                  });
}

void MeetingNoteManager::renameMeetingNote(MeetingNotePtr note, const QString& title)
{
    if (!note)
        return;
    // Renamed from the list: the file is taken as it is now first, as opening the note would. The note the
    // page shows too: a rename is no typing, so unless typing waits to be saved there, there is nothing of
    // the person's to keep beside their file, and the page shows their file under the new title.
    const MeetingNotePtr renamed = asItsFileIsNow(note);
    if (renamed != note && m_selectedMeetingNote == note) {
        m_selectedMeetingNote = renamed;
        Q_EMIT selectedMeetingNoteChanged();
    }
    renamed->updateTitle(title);
}

void MeetingNoteManager::setSelectedMeetingNote(MeetingNotePtr chosen)
{
    if (m_selectedMeetingNote == chosen)
        return;
    // The note the person leaves is looked at once more: a sync tool may have put an earlier save back.
    lookAgainAt(m_selectedMeetingNote);
    // A note opened shows its file as it is now: one another program changed since it was read is taken
    // whole before anything is typed on it.
    const MeetingNotePtr note = asItsFileIsNow(chosen);
    m_selectedMeetingNote = note;
    // Why a recording could not start belongs to that attempt: it is not carried on to another note.
    setRecordingProblem(std::nullopt);
    Q_EMIT selectedMeetingNoteChanged();
}

void MeetingNoteManager::openMeetingNote(MeetingNotePtr note)
{
    setSelectedMeetingNote(note);
    if (note)
        Q_EMIT meetingNoteOpened(m_selectedMeetingNote);
}

void MeetingNoteManager::setMeetingNotes(const QList<MeetingNotePtr>& notes)
{
    m_meetingNotes = notes;
    Q_EMIT meetingNotesChanged();
    Q_EMIT changed();
}

void MeetingNoteManager::setIsLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void MeetingNoteManager::setIsRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

void MeetingNoteManager::setRecordingProblem(const std::optional<QString>& problem)
{
    if (m_recordingProblem == problem)
        return;
    m_recordingProblem = problem;
    Q_EMIT recordingProblemChanged();
}

void MeetingNoteManager::loadMeetingNotes(std::function<void()> done)
{
    if (!m_services.storage) {
        if (done)
            done();
        return;
    }
    m_services.storage->loadAllMeetingNotes(this, [this,
                                                   done](Result<QList<MeetingNoteStorage::StoredNote>> read,
                                                         MeetingNoteStorage::ListingState listing) {
        // The first listing is taken before a welcome note could make the folder again, and told before
        // anything is written.
        if (!m_startListing) {
            m_startListing = listing;
            Q_EMIT startListed();
        }
        const auto finish = [this, done] {
            if (!m_meetingNotes.isEmpty() && !m_selectedMeetingNote) {
                QList<MeetingNotePtr> ordered = m_meetingNotes;
                std::stable_sort(ordered.begin(), ordered.end(),
                                 [](const MeetingNotePtr& a, const MeetingNotePtr& b) {
                                     return a->updatedAt() > b->updatedAt();
                                 });
                setSelectedMeetingNote(ordered.first());
                Log::userContent(lcMeetingNoteManager(), QStringLiteral("Auto-selected most recent note: ") +
                                                             ordered.first()->title());
            }
            if (done)
                done();
        };
        if (!read) {
            say(QStringLiteral("Error loading meeting notes from local storage: ") + read.error().message);
            setMeetingNotes({});
            if (m_isCreatingWelcomeNote) {
                if (done)
                    done();
                return;
            }
            createWelcomeNote(done);
            return;
        }
        // Notes already listed keep their objects, and with them what is not written yet (a recording
        // flag, a passage on its way to the file); only notes new to the list are made from their files.
        QHash<QString, MeetingNotePtr> listed;
        for (const MeetingNotePtr& note : std::as_const(m_meetingNotes))
            listed.insert(note->id(), note);
        // So do notes still taking a meeting's words whose file went meanwhile: the file their words made
        // again is theirs, not a second note that either would write over.
        QList<MeetingNotePtr> takingWords{m_recordingMeetingNote};
        for (const Finishing& finishing : std::as_const(m_finishing))
            takingWords << finishing.note << finishing.deleting;
        for (const MeetingNotePtr& note : std::as_const(takingWords))
            if (note && !listed.contains(note->id()))
                listed.insert(note->id(), note);
        QList<MeetingNotePtr> loaded;
        for (const auto& stored : std::as_const(*read)) {
            if (const MeetingNotePtr known = listed.value(stored.data.id, nullptr)) {
                loaded.append(known);
                continue;
            }
            loaded.append(noteFromStorage(stored));
        }
        if (idsOf(loaded) != idsOf(m_meetingNotes) || loaded.size() != m_meetingNotes.size())
            setMeetingNotes(loaded);
        say(QStringLiteral("Loaded %1 meeting notes from local storage").arg(loaded.size()));
        if (loaded.isEmpty() && !m_isCreatingWelcomeNote) {
            createWelcomeNote(finish);
            return;
        }
        finish();
    });
}

void MeetingNoteManager::createWelcomeNote(std::function<void()> done)
{
    m_isCreatingWelcomeNote = true;
    say(QStringLiteral("Creating default welcome note for first-time user"));
    createMeetingNote(welcomeTitle, welcomeContent, [this, done](const MeetingNotePtr& note) {
        setSelectedMeetingNote(note);
        m_isCreatingWelcomeNote = false;
        if (done)
            done();
    });
}

void MeetingNoteManager::createMeetingNote(const QString& title, const QString& content,
                                           std::function<void(MeetingNotePtr)> done)
{
    const QDateTime now = Scheduler::shared().now().toUTC();
    const MeetingNotePtr note = MeetingNote::create(title, content, now, now, m_services.storage);
    if (!m_services.storage) {
        if (done)
            done(note);
        return;
    }
    watchNote(note);
    m_services.storage->saveMeetingNote(
        note->snapshot(), {}, {}, now, this, [this, note, done](Result<MeetingNoteStorage::Saved> written) {
            if (!written) {
                say(QStringLiteral("Error saving new meeting note: ") + written.error().message);
            } else {
                note->setLastSavedFilename(written->fileName);
                const bool listed =
                    std::any_of(m_meetingNotes.cbegin(), m_meetingNotes.cend(),
                                [&](const MeetingNotePtr& n) { return n->id() == note->id(); });
                if (listed) {
                    say(QStringLiteral("Note with ID %1 already exists, not adding duplicate")
                            .arg(note->id()));
                } else {
                    QList<MeetingNotePtr> notes = m_meetingNotes;
                    notes.prepend(note);
                    setMeetingNotes(notes);
                    say(QStringLiteral("Added new meeting note with ID: ") + note->id());
                }
            }
            if (done)
                done(note);
        });
}

void MeetingNoteManager::deleteMeetingNote(MeetingNotePtr note, std::function<void()> done)
{
    if (!note)
        return;
    const QString id = note->id();
    if (m_recordingMeetingNote && m_recordingMeetingNote->id() == id)
        stopRecording(m_recordingMeetingNote);
    QList<quint64> awaited;
    for (Finishing& finishing : m_finishing)
        if (finishing.note && finishing.note->id() == id) {
            awaited.append(finishing.recordingId);
            finishing.deleting = std::exchange(finishing.note, nullptr);
            Q_EMIT meetingsFinishingChanged();
        }
    const qsizetype position = std::find_if(m_meetingNotes.cbegin(), m_meetingNotes.cend(),
                                            [&](const MeetingNotePtr& n) { return n->id() == id; }) -
                               m_meetingNotes.cbegin();
    QList<MeetingNotePtr> notes = m_meetingNotes;
    notes.removeIf([&](const MeetingNotePtr& n) { return n->id() == id; });
    setMeetingNotes(notes);
    // Unselected once it is no longer listed, so that whoever shows it sees it go, not merely unselected.
    if (m_selectedMeetingNote && m_selectedMeetingNote->id() == id)
        setSelectedMeetingNote(nullptr);
    if (!m_services.storage) {
        if (done)
            done();
        return;
    }
    m_deleting.insert(id);
    m_services.storage->deleteMeetingNote(
        id, note->lastSavedFilename().value_or(QString()), note->readDigest(), note->incarnation(), this,
        [this, id, note, position, awaited, done](Result<QString> removed,
                                                  std::optional<MeetingNoteStorage::StoredNote> newer) {
            m_deleting.remove(id);
            if (!removed) {
                say(QStringLiteral("Error deleting meeting note from local storage: ") +
                    removed.error().message);
                relistAfterRefusedDelete(note, position, awaited, removed.error(), std::move(newer));
            } else {
                say(QStringLiteral("Deleted meeting note %1 from local storage").arg(id));
                dropWhatWaitedForDelete(id);
                Q_EMIT meetingNoteDeleted(id);
                deleteBoundChats(id);
            }
            if (done)
                done();
        });
}

void MeetingNoteManager::relistAfterRefusedDelete(const MeetingNotePtr& note, qsizetype position,
                                                  const QList<quint64>& awaited, const Error& why,
                                                  std::optional<MeetingNoteStorage::StoredNote> newer)
{
    const bool changedOnDisk = why.domain == MeetingNoteStorage::errorDomain &&
                               why.code == int(MeetingNoteStorageError::changedOnDisk);
    // A note still taking words keeps its object, which those words reach; any other shows the newer file.
    const bool takesWords = note->isRecording() || !awaited.isEmpty();
    MeetingNotePtr shown = note;
    QString message = why.message;
    if (changedOnDisk && newer && !takesWords) {
        newer->data.id = note->id();
        shown = noteFromStorage(*newer);
        message = changedBeforeDeleteMessage;
    }
    // Its file is still there: the note stays listed and usable, and the user is told.
    if (!containsMeetingNote(note->id())) {
        QList<MeetingNotePtr> listed = m_meetingNotes;
        listed.insert(std::clamp(position, qsizetype(0), listed.size()), shown);
        setMeetingNotes(listed);
    }
    bool resumed = false;
    bool ended = false;
    for (Finishing& finishing : m_finishing)
        if (!finishing.note && awaited.contains(finishing.recordingId)) {
            finishing.note = note;
            finishing.deleting.reset();
            for (const QString& words : std::exchange(finishing.heldWords, {}))
                note->addTranscript(words);
            ended = ended || finishing.ended;
            resumed = true;
        }
    // A recording that ended during the delete ends now, as it would have.
    m_finishing.removeIf(
        [&](const Finishing& finishing) { return finishing.note == note && finishing.ended; });
    if (resumed)
        Q_EMIT meetingsFinishingChanged();
    if (ended)
        finishMeeting(note);
    else if (resumed)
        Q_EMIT changed();
    Q_EMIT deleteFailed(note->id(), message);
}

void MeetingNoteManager::dropWhatWaitedForDelete(const QString& noteId)
{
    bool dropped = false;
    for (Finishing& finishing : m_finishing)
        if (finishing.deleting && finishing.deleting->id() == noteId) {
            finishing.deleting.reset();
            dropped = dropped || !finishing.heldWords.isEmpty();
            finishing.heldWords.clear();
        }
    m_finishing.removeIf([](const Finishing& finishing) { return !finishing.note && finishing.ended; });
    if (dropped)
        say(QStringLiteral(
            "⚠️ MeetingNoteManager: Dropping a transcript of a meeting note that was deleted"));
}

void MeetingNoteManager::addFinishingWords(Finishing& finishing, const QString& text)
{
    if (finishing.note) {
        finishing.note->addTranscript(text);
        Q_EMIT changed();
    } else if (finishing.deleting) {
        // Whether the note goes is not known until its file is removed.
        finishing.heldWords.append(text);
    } else {
        say(QStringLiteral(
            "⚠️ MeetingNoteManager: Dropping a transcript of a meeting note that was deleted"));
    }
}

void MeetingNoteManager::deleteBoundChats(const QString& noteId)
{
    FolderManager* folders = m_services.folderManager;
    if (!folders)
        return;
    // Every chat the process knows that may belong to the note, listed or stored (the stored ones through
    // the chats index's note links): the one folder manager also holds the chats made beside a note, so
    // none is left behind as an orphan file.
    const QList<ChatPtr> chats = folders->chatsForNote(noteId);
    say(QStringLiteral(
            "[MeetingNoteManager] Looking for chats to delete for meeting note id: %1. Chats to look at: %2")
            .arg(noteId)
            .arg(chats.size()));
    for (const ChatPtr& chat : chats) {
        if (chat->associatedMeetingNoteId() != noteId)
            continue;
        say(QStringLiteral("[MeetingNoteManager] Match found. Deleting chat id: %1 for meeting note id: %2")
                .arg(chat->id(), noteId));
        folders->deleteChat(chat);
        say(QStringLiteral("[MeetingNoteManager] Deleted associated chat %1 for meeting note %2")
                .arg(chat->id(), noteId));
    }
}

void MeetingNoteManager::startRecording(MeetingNotePtr note)
{
    if (!note || m_isRecording)
        return;
    if (note->isReadOnly()) {
        setRecordingProblem(
            tr("This note's file is not valid UTF-8 text, so nothing can be recorded into it."));
        return;
    }
    setRecordingProblem(std::nullopt);
    setSelectedMeetingNote(note);
    // Selected, the note may have taken its newer file: that object is the one recorded into.
    if (m_selectedMeetingNote && m_selectedMeetingNote->id() == note->id())
        note = m_selectedMeetingNote;
    m_recordingMeetingNote = note;
    setIsRecording(true);
    note->setIsRecording(true);
    if (m_services.panel)
        m_services.panel->showPanel();
    if (m_services.recorder) {
        // A refused start is not a recording: everything goes back, and the page says why.
        if (const std::optional<QString> refused = m_services.recorder->startMeetingRecording()) {
            say(QStringLiteral("⚠️ MeetingNoteManager: The recording could not start: ") + *refused);
            m_recordingMeetingNote.reset();
            note->setIsRecording(false);
            setIsRecording(false);
            if (m_services.panel)
                m_services.panel->hidePanel();
            setRecordingProblem(*refused);
            Q_EMIT changed();
            return;
        }
        m_recordingId = m_services.recorder->meetingRecordingId();
        Q_EMIT meetingRecordingStarted(note, m_recordingId);
    }
    m_recordingStartedAt = Scheduler::shared().now();
    Log::userContent(lcMeetingNoteManager(),
                     QStringLiteral("🟢 Started recording for meeting note: %1 (ID: %2)")
                         .arg(note->title(), note->id()));
    Q_EMIT changed();
}

void MeetingNoteManager::endRecording(MeetingNotePtr note)
{
    // However it ends (Stop Recording, the recorder stopping by itself, a quit), the time recorded is the
    // meeting's: the page and the list show the length the note stores.
    if (m_recordingStartedAt.isValid())
        note->addRecordedTime(m_recordingStartedAt.msecsTo(Scheduler::shared().now()) / 1000.0);
    m_recordingStartedAt = {};
    m_recordingId = 0;
    setIsRecording(false);
    note->setIsRecording(false);
    m_recordingMeetingNote.reset();
    if (m_services.panel)
        m_services.panel->hidePanel();
}

void MeetingNoteManager::stopRecording(MeetingNotePtr note)
{
    if (!note || !m_isRecording || !note->isRecording())
        return;
    const quint64 recordingId = std::exchange(m_recordingId, 0);
    endRecording(note);
    const bool lastWordsPending = m_services.recorder && m_services.recorder->stopMeetingRecording();
    Log::userContent(lcMeetingNoteManager(),
                     QStringLiteral("Stopped recording for meeting note: ") + note->title());
    if (lastWordsPending) {
        // What was said just before the stop is still being transcribed; it belongs to this note.
        say(QStringLiteral("Waiting for the last words of the meeting"));
        m_finishing.append({recordingId, note});
        Q_EMIT meetingsFinishingChanged();
        Q_EMIT changed();
        return;
    }
    finishMeeting(note);
}

void MeetingNoteManager::takeFinishedMeeting(quint64 recordingId)
{
    const auto finished = std::find_if(m_finishing.begin(), m_finishing.end(),
                                       [&](const Finishing& f) { return f.recordingId == recordingId; });
    if (finished == m_finishing.end())
        return;
    if (finished->deleting) {
        finished->ended = true;
        Q_EMIT meetingsFinishingChanged();
        return;
    }
    const MeetingNotePtr note = finished->note;
    m_finishing.erase(finished);
    if (!note) {
        Q_EMIT meetingsFinishingChanged();
        return;
    }
    say(QStringLiteral("The last words of the meeting are in"));
    finishMeeting(note);
    Q_EMIT meetingsFinishingChanged();
}

QList<QPair<quint64, QString>> MeetingNoteManager::meetingsFinishing() const
{
    QList<QPair<quint64, QString>> meetings;
    for (const Finishing& finishing : m_finishing)
        if (finishing.note)
            meetings.append({finishing.recordingId, finishing.note->id()});
    return meetings;
}

void MeetingNoteManager::awaitLastWords(const MeetingNotePtr& note, quint64 recordingId)
{
    if (!note || !m_services.recorder)
        return;
    m_services.recorder->awaitRecordingEnd(recordingId);
    m_finishing.append({recordingId, note});
    Q_EMIT meetingsFinishingChanged();
}

void MeetingNoteManager::finishMeeting(MeetingNotePtr note)
{
    // Nothing writes a summary when a recording ends: the note keeps the summary it has, and none is
    // put in its place.
    note->stamp();
    note->save();
    Log::userContent(lcMeetingNoteManager(),
                     QStringLiteral("Saved meeting note after its recording: ") + note->title());
    Q_EMIT changed();
}

void MeetingNoteManager::handleTranscriptionResult(const QString& text, const QDateTime&,
                                                   const std::optional<RecordingOrigin>& recording)
{
    Log::userContent(
        lcMeetingNoteManager(),
        QStringLiteral("🟢 MeetingNoteManager.handleTranscriptionResult called with: \"%1\"").arg(text));
    if (!recording || recording->id == 0) {
        handleTranscriptOfNoKnownRecording(text);
        return;
    }
    // The words go to the note their recording was for, whatever is being recorded now.
    if (m_recordingMeetingNote && m_recordingMeetingNote->isRecording() && m_recordingId == recording->id) {
        m_recordingMeetingNote->addTranscript(text);
        Q_EMIT changed();
        return;
    }
    const auto finishing = std::find_if(m_finishing.begin(), m_finishing.end(),
                                        [&](const Finishing& f) { return f.recordingId == recording->id; });
    if (finishing != m_finishing.end()) {
        addFinishingWords(*finishing, text);
        return;
    }
    if (!recording->meeting) {
        say(QStringLiteral("⚠️ MeetingNoteManager: Ignoring a transcript made outside meeting mode"));
        return;
    }
    logNoRecordingNote();
}

void MeetingNoteManager::handleTranscriptOfNoKnownRecording(const QString& text)
{
    // Text dictated into another application is not part of a meeting, even while a note is flagged.
    if (m_services.recorder && !m_services.recorder->isInMeetingMode()) {
        say(QStringLiteral("⚠️ MeetingNoteManager: Ignoring a transcript made outside meeting mode"));
        return;
    }
    // A stopped meeting's last words come before anything of a recording started after it.
    if (!m_finishing.isEmpty()) {
        addFinishingWords(m_finishing.first(), text);
        return;
    }
    if (m_recordingMeetingNote && m_recordingMeetingNote->isRecording()) {
        m_recordingMeetingNote->addTranscript(text);
        Q_EMIT changed();
        return;
    }
    if (m_selectedMeetingNote && m_selectedMeetingNote->isRecording()) {
        m_selectedMeetingNote->addTranscript(text);
        Q_EMIT changed();
        Q_EMIT selectedMeetingNoteChanged();
        return;
    }
    logNoRecordingNote();
}

void MeetingNoteManager::logNoRecordingNote()
{
    say(QStringLiteral(
        "⚠️ MeetingNoteManager: Cannot add transcription - no active recording meeting note"));
    if (m_recordingMeetingNote)
        say(QStringLiteral("⚠️ MeetingNoteManager: Recording note exists (ID: %1) but isRecording=%2")
                .arg(m_recordingMeetingNote->id(), flag(m_recordingMeetingNote->isRecording())));
    if (m_selectedMeetingNote)
        say(QStringLiteral("⚠️ MeetingNoteManager: Selected note exists (ID: %1) but isRecording=%2")
                .arg(m_selectedMeetingNote->id(), flag(m_selectedMeetingNote->isRecording())));
    else
        say(QStringLiteral("⚠️ MeetingNoteManager: No selected note exists"));
}

void MeetingNoteManager::syncRecordingState()
{
    if (m_recordingMeetingNote) {
        if (m_recordingMeetingNote->isRecording())
            return;
        m_recordingMeetingNote.reset();
        setIsRecording(false);
        say(QStringLiteral(
            "⚠️ MeetingNoteManager: Recording note stopped recording externally, syncing state"));
        return;
    }
    if (!m_isRecording)
        return;
    for (const MeetingNotePtr& note : std::as_const(m_meetingNotes)) {
        if (note->isRecording()) {
            m_recordingMeetingNote = note;
            say(QStringLiteral("🟢 MeetingNoteManager: Found active recording note ID: %1, syncing state")
                    .arg(note->id()));
            return;
        }
    }
    setIsRecording(false);
    say(QStringLiteral(
        "⚠️ MeetingNoteManager: No notes are recording but isRecording was true, syncing state"));
}

bool MeetingNoteManager::containsMeetingNote(const QString& noteId) const
{
    return std::any_of(m_meetingNotes.cbegin(), m_meetingNotes.cend(),
                       [&](const MeetingNotePtr& note) { return note->id() == noteId; });
}

bool MeetingNoteManager::isMeetingNoteBeingDeleted(const QString& noteId) const
{
    return m_deleting.contains(noteId);
}

void MeetingNoteManager::setupCameraMonitoring()
{
    CameraMonitor* monitor = m_services.cameraMonitor;
    if (!monitor)
        return;
    QPointer<MeetingNoteManager> self(this);
    monitor->onCameraActivated = [self] {
        Scheduler::shared().after(0, self, [self] {
            if (!self || self->m_isRecording)
                return;
            self->createMeetingNote(MeetingTexts::meetingTitle(Scheduler::shared().now()), {},
                                    [self](const MeetingNotePtr& note) {
                                        if (self)
                                            self->startRecording(note);
                                    });
        });
    };
    monitor->onCameraDeactivated = [self] {
        Scheduler::shared().after(0, self, [self] {
            // The note being recorded stops, whichever note is selected.
            if (self && self->m_isRecording && self->m_recordingMeetingNote)
                self->stopRecording(self->m_recordingMeetingNote);
        });
    };
}
