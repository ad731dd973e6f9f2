#include "app/wiring/MeetingTailKeeper.h"

#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"
#include "meetings/MeetingNoteManager.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSessionManager>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

TALVO_LOGGING_CATEGORY(lcMeetingTailKeeper, "MeetingTailKeeper")

namespace {

void say(const QString& line)
{
    Log::console(lcMeetingTailKeeper(), line);
}

// Says that quitting waits for the meeting, for as long as it lives.
class QuitWaitWindow : public QWidget
{
public:
    QuitWaitWindow()
    {
        setWindowTitle(MeetingTailKeeper::tr("Talvo"));
        setAccessibleName(MeetingTailKeeper::tr("Saving the meeting"));
        auto* layout = new QVBoxLayout(this);
        auto* text = new QLabel(
            MeetingTailKeeper::tr("Saving the last words of the meeting before Talvo quits…"), this);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto* progress = new QProgressBar(this);
        progress->setRange(0, 0);
        progress->setAccessibleName(MeetingTailKeeper::tr("Saving the meeting"));
        layout->addWidget(progress);
        setMinimumWidth(320);
    }
};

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
{}

void MeetingTailKeeper::resumeKeptTails()
{
    if (m_resumed)
        return;
    m_resumed = true;
    const QList<KeptMeetingAudio::Tail> tails = m_kept.tails();
    if (tails.isEmpty())
        return;
    QPointer<MeetingTailKeeper> self(this);
    // Kept words are transcribed as the live ones are, so the recogniser is given its moment to be ready.
    m_whisper.waitUntilReady([self, tails] {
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
            // A note missing from the list may only be out of reach (a folder not mounted yet): its words
            // stay kept for a start that lists it.
            if (!note) {
                say(QStringLiteral("Keeping the last words of a meeting note that is not listed"));
                continue;
            }
            const RecordingOrigin recording = self->m_audio.reserveRecording(true);
            self->m_meetings.awaitLastWords(note, recording.id);
            AppPaths::ensureDir(AppPaths::runtimeDir());
            bool takenAll = true;
            const auto again = std::make_shared<KeptAgain>(KeptAgain{.noteId = tail.noteId});
            for (const QString& file : tail.files) {
                const QString target = AppPaths::runtimeDir() + QStringLiteral("/recording_kept_") +
                                       QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".wav");
                const QDateTime said = QFileInfo(file).lastModified();
                if (!QFile::rename(file, target) && !(QFile::copy(file, target) && QFile::remove(file))) {
                    QFile::remove(target);
                    takenAll = false;
                    continue;
                }
                self->m_queue.enqueueSegment(QUrl::fromLocalFile(target), said, recording,
                                             [self, again, target](bool transcribed) {
                                                 if (!transcribed && self)
                                                     self->keepAgain(*again, target);
                                             });
            }
            self->m_queue.enqueueRecordingEnd(recording);
            // What could not be taken stays kept, with its note's id, for the next start.
            if (takenAll)
                KeptMeetingAudio::remove(tail);
            say(QStringLiteral("Transcribing the kept last words of a meeting into its note"));
        }
    });
}

void MeetingTailKeeper::keepAgain(KeptAgain& again, const QString& file)
{
    if (m_setAside)
        return;
    // The note was listed when its words were taken up: no longer listed, it was deleted, and its words go
    // with it (the queue deletes the recording).
    const QList<MeetingNotePtr>& notes = m_meetings.meetingNotes();
    if (std::none_of(notes.cbegin(), notes.cend(),
                     [&](const MeetingNotePtr& note) { return note->id() == again.noteId; })) {
        say(QStringLiteral("The kept last words of a deleted meeting note are deleted with it"));
        return;
    }
    if (again.folder.isEmpty())
        again.folder = m_kept.prepare(again.noteId);
    const QString target =
        again.folder + QStringLiteral("/%1.wav").arg(again.files + 1, 3, 10, QLatin1Char('0'));
    if (again.folder.isEmpty() || !QFile::rename(file, target)) {
        say(QStringLiteral("Error: the last words of the meeting could not be kept"));
        return;
    }
    ++again.files;
    say(QStringLiteral("The kept last words of a meeting could not be transcribed; they stay kept for the "
                       "next start"));
}

void MeetingTailKeeper::finishBeforeQuit()
{
    // A meeting still being recorded ends as a Stop ends it: what was said up to the quit is its last words.
    if (const MeetingNotePtr live = m_meetings.recordingMeetingNote(); live && m_meetings.isRecording()) {
        say(QStringLiteral("Quitting stops the meeting being recorded"));
        m_meetings.stopRecording(live);
    }
    if (m_meetings.meetingsFinishing().isEmpty())
        return;
    say(QStringLiteral("Quitting waits for the last words of the meeting"));
    QuitWaitWindow window;
    window.show();
    QEventLoop loop;
    connect(&m_meetings, &MeetingNoteManager::meetingsFinishingChanged, &loop, [this, &loop] {
        if (m_meetings.meetingsFinishing().isEmpty())
            loop.quit();
    });
    Scheduler::shared().after(m_waitLimit, &loop, [&loop] { loop.quit(); });
    // The session may end while quitting waits: its manager asks to save (and ends the X server soon after),
    // or quits the application, or a signal says the session will not wait. The words are kept at once then.
    SessionEnd sessionEnd(loop);
    loop.exec();
    if (sessionEnd.ended)
        say(QStringLiteral("The session ends: the last words of the meeting are kept now"));
    // Whatever ended the wait, what is not transcribed yet is kept: the queue drops what it still holds.
    if (!m_meetings.meetingsFinishing().isEmpty())
        keepWhatIsLeft();
}

void MeetingTailKeeper::keepWhatIsLeft()
{
    m_setAside = true;
    for (const auto& [recordingId, noteId] : m_meetings.meetingsFinishing()) {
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
