#include "app/wiring/DictationQuitWait.h"

#include "app/wiring/QuitLastFiles.h"
#include "app/wiring/QuitSessionEnd.h"
#include "app/wiring/QuitWaitWindow.h"
#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSegmentationService.h"
#include "input/TextInsertionService.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

TALVO_LOGGING_CATEGORY(lcDictationQuitWait, "DictationQuitWait")

namespace {

void say(const QString& line)
{
    Log::console(lcDictationQuitWait(), line);
}

// How often the wait looks whether the last phrase is typed.
constexpr int settleCheckMs = 50;

} // namespace

DictationQuitWait::DictationQuitWait(AudioManager& audio, AudioProcessingQueueService& queue,
                                     TextInsertionService& insertion, DesktopNotifier* notifier,
                                     QObject* parent)
    : QObject(parent)
    , m_audio(audio)
    , m_queue(queue)
    , m_insertion(insertion)
    , m_notifier(notifier)
{
    connect(&audio, &AudioManager::recordingEnding, this, [this](const RecordingOrigin& recording) {
        if (!recording.meeting)
            m_finishing.insert(recording.id);
    });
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
            if (const std::optional<RecordingOrigin> recording =
                    RecordingOrigin::from(notification.userInfo)) {
                m_finishing.remove(recording->id);
                m_endsAnnounced.remove(recording->id);
            }
        },
        &audio);
}

QString DictationQuitWait::keptFolder()
{
    return AppPaths::appData() + QStringLiteral("/Dictation not typed");
}

bool DictationQuitWait::settled() const
{
    const ClipboardTextInsertion& clipboard = m_insertion.clipboardTextInsertion;
    // A paste under way ends with the person's clipboard back in its place.
    return m_finishing.isEmpty() && m_insertion.accessibilityTextInsertion.waitingCount() == 0 &&
           !clipboard.isSaving() && !clipboard.isPasting() && clipboard.waitingCount() == 0 &&
           !clipboard.isRestorePending();
}

void DictationQuitWait::stopBeforeQuit()
{
    // Nothing new starts from here on: the program would end in the middle of it.
    m_audio.refuseNewRecordings();
    const bool recording =
        (m_audio.isRecording() && !m_audio.isStoppingRecording()) || m_audio.isAudioSetupInProgress();
    if (!recording || m_audio.currentRecording().meeting)
        return;
    say(QStringLiteral("Quitting stops the dictation being recorded"));
    m_audio.stopRecording();
}

void DictationQuitWait::finishBeforeQuit(double waitLimit)
{
    stopBeforeQuit();
    if (settled())
        return;
    if (!m_finishing.isEmpty())
        say(QStringLiteral("Quitting waits for the last words of the dictation"));
    QuitWaitWindow window(QuitWaitWindow::forDictation(), std::max(0.0, waitLimit));
    window.show();
    // A hotkey pressed meanwhile does nothing: the window that says why comes forward.
    const auto sayWhy = [&window] {
        window.raise();
        window.activateWindow();
    };
    connect(&m_audio, &AudioManager::newRecordingRefused, &window, sayWhy);
    QEventLoop loop;
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [this, &loop] {
        if (settled())
            loop.quit();
    });
    check.start(settleCheckMs);
    Scheduler::shared().after(std::max(0.0, waitLimit), &loop, [&loop] { loop.quit(); });
    bool quitNow = false;
    connect(&window, &QuitWaitWindow::quitNowRequested, &loop, [&loop, &quitNow] {
        quitNow = true;
        loop.quit();
    });
    QuitSessionEnd sessionEnd(loop);
    loop.exec();
    if (sessionEnd.ended)
        say(QStringLiteral("The session ends: the last words of the dictation are kept now"));
    else if (quitNow)
        say(QStringLiteral("Quitting now: the last words of the dictation are kept"));
    // Whatever ended the wait, what is not typed yet is kept.
    if (!settled())
        keepWhatIsLeft();
}

void DictationQuitWait::finishLastFiles()
{
    QuitLastFiles::finishNow(m_audio.recordingService(), [this] {
        for (const quint64 id : std::as_const(m_finishing))
            if (!m_endsAnnounced.contains(id))
                return true;
        return false;
    });
}

void DictationQuitWait::keepWhatIsLeft()
{
    finishLastFiles();
    const QString folder = keptFolder() + u'/' +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss.zzz"));
    qsizetype recordings = 0;
    for (const quint64 id : std::as_const(m_finishing))
        recordings += m_queue.setAside(id, folder).size();
    // Phrases heard but not typed yet go into a file beside the recordings, never onto the person's
    // clipboard: it holds what they copied.
    const QStringList untyped = m_insertion.accessibilityTextInsertion.takeUntyped();
    const qsizetype written = keepText(untyped, folder) ? untyped.size() : 0;
    const qsizetype kept = recordings + written;
    if (kept == 0) {
        // Only folders that nothing went into.
        QDir().rmdir(folder);
        QDir().rmdir(keptFolder());
        return;
    }
    say(QStringLiteral("Kept %1 dictated phrases that were not typed in %2: %3 as text, %4 as audio")
            .arg(kept)
            .arg(folder)
            .arg(written)
            .arg(recordings));
    if (!m_notifier)
        return;
    QString body;
    if (written == 0)
        body = kept == 1
                   ? tr("A phrase said before Talvo quit could not be typed in time. Its recording is "
                        "kept in %1.")
                         .arg(folder)
                   : tr("%1 phrases said before Talvo quit could not be typed in time. Their recordings "
                        "are kept in %2.")
                         .arg(kept)
                         .arg(folder);
    else if (recordings == 0)
        body = kept == 1
                   ? tr("A phrase said before Talvo quit could not be typed in time. Its words are kept "
                        "in %1.")
                         .arg(folder)
                   : tr("%1 phrases said before Talvo quit could not be typed in time. Their words are "
                        "kept in %2.")
                         .arg(kept)
                         .arg(folder);
    else
        body = tr("%1 phrases said before Talvo quit could not be typed in time. They are kept in %2: the "
                  "words of %3 of them as text, the others as recordings.")
                   .arg(kept)
                   .arg(folder)
                   .arg(written);
    m_notifier->notify(tr("Dictation not typed"), body);
}

bool DictationQuitWait::keepText(const QStringList& phrases, const QString& folder)
{
    if (phrases.isEmpty())
        return false;
    QString text;
    for (const QString& phrase : phrases)
        text += phrase.trimmed() + u'\n';
    QFile file(folder + u'/' + keptTextName());
    // Only the person may read their words, as the recordings beside them.
    if (!QDir().mkpath(folder) ||
        !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(text.toUtf8()) < 0 || !file.flush()) {
        say(QStringLiteral("Error: the dictated phrases not typed could not be written to ") +
            file.fileName());
        // Only a file opened here is this write's to take back: one that stood there already is left.
        if (file.isOpen())
            file.remove();
        return false;
    }
    return true;
}
