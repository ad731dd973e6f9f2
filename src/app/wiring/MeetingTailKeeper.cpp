#include "app/wiring/MeetingTailKeeper.h"

#include "app/wiring/QuitWaitWindow.h"

#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSegmentationService.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"
#include "meetings/MeetingNoteManager.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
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

// Ends the wait when the session ends: the session manager's request to save, or a quit sent to the
// application (the session manager's own, or QuitOnSignal's once the main loop has ended). The quit is taken
// here, so that what follows the wait still runs with working event loops.
class SessionEnd : public QObject
{
public:
    explicit SessionEnd(QEventLoop& wait)
        : m_wait(wait)
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { end(); });
    }
    ~SessionEnd() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool ended = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return false;
        end();
        return true;
    }

private:
    void end()
    {
        ended = true;
        m_wait.quit();
    }

    QEventLoop& m_wait;
};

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
}

void MeetingTailKeeper::resumeKeptTails(bool notesFolderListed)
{
    if (m_resumed)
        return;
    m_resumed = true;
    const QList<KeptMeetingAudio::Tail> tails = m_kept.tails();
    if (tails.isEmpty())
        return;
    QPointer<MeetingTailKeeper> self(this);
    // Kept words are transcribed as the live ones are, so the recogniser is given its moment to be ready.
    m_whisper.waitUntilReady([self, tails, notesFolderListed] {
        if (!self)
            return;
        for (const KeptMeetingAudio::Tail& tail : tails) {
            MeetingNotePtr note;
            for (const MeetingNotePtr& listed : self->m_meetings.meetingNotes())
                if (listed->id() == tail.noteId)
                    note = listed;
            if (tail.files.isEmpty()) {
                KeptMeetingAudio::remove(tail);
                continue;
            }
            if (!note && notesFolderListed) {
                say(QStringLiteral(
                    "The kept last words of a meeting note that no longer exists are deleted"));
                KeptMeetingAudio::remove(tail);
                continue;
            }
            // A notes folder that is not there may only be out of reach (not mounted yet): the words stay
            // kept for a start that lists their note.
            if (!note) {
                say(QStringLiteral("Keeping the last words of a meeting note that is not listed"));
                continue;
            }
            const RecordingOrigin recording = self->m_audio.reserveRecording(true);
            self->m_resumedRecordings.insert(recording.id);
            self->m_meetings.awaitLastWords(note, recording.id);
            AppPaths::ensureDir(AppPaths::runtimeDir());
            // The line deletes what it transcribes: it gets copies, and the kept files stay until their words
            // are in the note's file, so a start cut off at any moment finds them again.
            for (const QString& file : tail.files) {
                const QString copy = AppPaths::runtimeDir() + QStringLiteral("/recording_kept_") +
                                     QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".wav");
                if (!QFile::copy(file, copy)) {
                    QFile::remove(copy);
                    continue;
                }
                const QDateTime said = QFileInfo(file).lastModified();
                self->m_queue.enqueueSegment(QUrl::fromLocalFile(copy), said, recording,
                                             [self, note, file](bool transcribed) {
                                                 if (self)
                                                     self->keptFileDone(note, file, transcribed);
                                             });
            }
            self->m_queue.enqueueRecordingEnd(recording);
            say(QStringLiteral("Transcribing the kept last words of a meeting into its note"));
        }
    });
}

void MeetingTailKeeper::keptFileDone(const MeetingNotePtr& note, const QString& file, bool transcribed)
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
    // The note was listed when its words were taken up: no longer listed, it was deleted, and its words go
    // with it.
    if (!m_meetings.containsMeetingNote(note->id())) {
        say(QStringLiteral("The kept last words of a deleted meeting note are deleted with it"));
        removeKept();
        return;
    }
    if (!transcribed) {
        say(QStringLiteral(
            "The kept last words of a meeting could not be transcribed; they stay kept for the "
            "next start"));
        return;
    }
    // The words reach the note right after this; the kept file goes as soon as the note's file holds them.
    QMetaObject::invokeMethod(
        this,
        [note, removeKept] {
            note->save([removeKept](bool written) {
                if (written)
                    removeKept();
            });
        },
        Qt::QueuedConnection);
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
    QuitWaitWindow window(titles, m_waitLimit);
    window.show();
    // A hotkey or a record button pressed meanwhile does nothing: the window that says why comes forward.
    const auto sayWhy = [&window] {
        window.raise();
        window.activateWindow();
    };
    connect(&m_audio, &AudioManager::newRecordingRefused, &window, sayWhy);
    connect(&m_meetings, &MeetingNoteManager::recordingProblemChanged, &window, sayWhy);
    QEventLoop loop;
    connect(&m_meetings, &MeetingNoteManager::meetingsFinishingChanged, &loop, [this, &loop] {
        if (m_meetings.meetingsFinishing().isEmpty())
            loop.quit();
    });
    Scheduler::shared().after(m_waitLimit, &loop, [&loop] { loop.quit(); });
    bool quitNow = false;
    connect(&window, &QuitWaitWindow::quitNowRequested, &loop, [&loop, &quitNow] {
        quitNow = true;
        loop.quit();
    });
    // The session may end while quitting waits: its manager asks to save (and ends the X server soon after),
    // or quits the application, or a signal says the session will not wait. The words are kept at once then.
    SessionEnd sessionEnd(loop);
    loop.exec();
    if (sessionEnd.ended)
        say(QStringLiteral("The session ends: the last words of the meeting are kept now"));
    else if (quitNow)
        say(QStringLiteral("Quitting now: the last words of the meeting are kept for the next start"));
    // Whatever ended the wait, what is not transcribed yet is kept: the queue drops what it still holds.
    if (!m_meetings.meetingsFinishing().isEmpty())
        keepWhatIsLeft();
}

void MeetingTailKeeper::finishLastFiles()
{
    const auto waiting = [this] {
        for (const auto& [recordingId, noteId] : m_meetings.meetingsFinishing())
            if (!m_resumedRecordings.contains(recordingId) && !m_endsAnnounced.contains(recordingId))
                return true;
        return false;
    };
    if (!waiting())
        return;
    // A file the recorder is still finishing would be deleted with it: it is finished now, and taken into
    // the line as it would have been a moment later.
    m_audio.recordingService().finishStoppedNow();
    // Events are taken one by one: a session's end may have told every event loop to exit.
    QObject limit;
    bool limitReached = false;
    Scheduler::shared().after(lastFileLimit, &limit, [&limitReached] { limitReached = true; });
    while (waiting() && !limitReached)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void MeetingTailKeeper::keepWhatIsLeft()
{
    // Kept words just heard are saved into their notes now, so their kept files go once written.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    finishLastFiles();
    m_setAside = true;
    for (const auto& [recordingId, noteId] : m_meetings.meetingsFinishing()) {
        if (m_resumedRecordings.contains(recordingId)) {
            // Their kept files are still where they were; only the line's copies go.
            const QString copies = AppPaths::runtimeDir() + QStringLiteral("/kept_copies_") +
                                   QUuid::createUuid().toString(QUuid::Id128);
            (void)m_queue.setAside(recordingId, copies);
            QDir(copies).removeRecursively();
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
