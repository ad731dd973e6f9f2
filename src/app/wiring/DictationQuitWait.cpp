#include "app/wiring/DictationQuitWait.h"

#include "app/wiring/KeptWordsFile.h"
#include "app/wiring/QuitLastFiles.h"
#include "app/wiring/QuitWait.h"
#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSegmentationService.h"
#include "input/TextInsertionService.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "pasteboard/Pasteboard.h"
#include "paths/AppPaths.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

TALVO_LOGGING_CATEGORY(lcDictationQuitWait, "DictationQuitWait")

namespace {

void say(const QString& line)
{
    Log::console(lcDictationQuitWait(), line);
}

} // namespace

DictationQuitWait::DictationQuitWait(AudioManager& audio, AudioProcessingQueueService& queue,
                                     TextInsertionService& insertion, KeptWordsFile& keptWords,
                                     DesktopNotifier* notifier, QObject* parent)
    : QObject(parent)
    , m_audio(audio)
    , m_queue(queue)
    , m_insertion(insertion)
    , m_keptWords(keptWords)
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
                Q_EMIT phrasesMoved();
            }
        },
        &audio);
    insertion.accessibilityTextInsertion.setLeftTheLine([self = QPointer<DictationQuitWait>(this)] {
        if (self)
            Q_EMIT self->phrasesMoved();
    });
    // Each phrase not typed is on the disk the moment it is kept: a later copy of the person's over the
    // clipboard, or the panel's going, loses none of its words. One heard once the pastes have ended (its
    // recording was not set aside) goes there too.
    const auto write = [self = QPointer<DictationQuitWait>(this)](const QString& phrase) {
        if (!self || phrase.trimmed().isEmpty())
            return;
        const QString problem = self->m_keptWords.append({phrase});
        self->tally(1, problem);
        Q_EMIT self->keptWordsWritten(self->m_keptWords.filePath(), problem);
    };
    insertion.accessibilityTextInsertion.setPhraseKept(write);
    insertion.accessibilityTextInsertion.setAfterQuit(write);
}

QString DictationQuitWait::keptFolder()
{
    return AppPaths::appData() + QStringLiteral("/Dictation not typed");
}

void DictationQuitWait::tally(qsizetype phrases, const QString& problem)
{
    if (!m_quitting) {
        // One that could not be written then was shown on the panel, with why.
        if (problem.isEmpty())
            m_writtenBeforeQuit += phrases;
        return;
    }
    (problem.isEmpty() ? m_keptSinceQuit : m_lostSinceQuit) += phrases;
}

bool DictationQuitWait::settled() const
{
    // A paste under way, or the hold after its read, ends with the person's clipboard back in its place. The
    // watch on the primary selection after it is finished at once as quit puts back what the pastes kept.
    return m_finishing.isEmpty() && m_insertion.accessibilityTextInsertion.waitingCount() == 0 &&
           m_insertion.clipboardTextInsertion.isDoneButForTheWatch();
}

void DictationQuitWait::stopBeforeQuit()
{
    // Nothing new starts from here on: the program would end in the middle of it.
    m_audio.refuseNewRecordings();
    m_quitting = true;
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
    if (settled()) {
        keepWhatIsLeft();
        return;
    }
    if (!m_finishing.isEmpty())
        say(QStringLiteral("Quitting waits for the last words of the dictation"));
    QuitWait wait(QuitWaitWindow::forDictation(), waitLimit, QuitWait::Keyboard::leftWhereItIs);
    // A hotkey pressed meanwhile does nothing: the window that says why comes forward.
    wait.bringForwardOn(&m_audio, &AudioManager::newRecordingRefused);
    // Looked at again whenever the pastes change state, and whenever a phrase leaves the line without the
    // clipboard (refused by a password field, written through accessibility) or a dictation's last
    // recording is transcribed (it may hold no words). The latter once what the same turn handed on has
    // reached the line.
    ClipboardTextInsertion& clipboard = m_insertion.clipboardTextInsertion;
    const auto check = [this, &wait] {
        if (settled())
            wait.finish();
    };
    connect(&clipboard, &ClipboardTextInsertion::stateChanged, &wait, check);
    connect(this, &DictationQuitWait::phrasesMoved, &wait, check, Qt::QueuedConnection);
    const QuitWait::End end = wait.run();
    if (end == QuitWait::End::sessionEnded)
        say(QStringLiteral("The session ends: the last words of the dictation are kept now"));
    else if (end == QuitWait::End::quitNow)
        say(QStringLiteral("Quitting now: the last words of the dictation are kept"));
    // Whatever ended the wait, what is not typed yet is kept.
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
    const QDeadlineTimer end(kAfterTheWaitMs);
    finishLastFiles();
    // The dictations in the order they were said, each numbered on from the one before.
    QList<quint64> finishing;
    for (const quint64 id : std::as_const(m_finishing))
        if (m_queue.segmentsOf(id) > 0)
            finishing.append(id);
    std::sort(finishing.begin(), finishing.end());
    // One event of the pastes: every wait ends, the person's clipboard and primary selection come back, and
    // every phrase not known to be typed is handed back. They go into the file, never onto the clipboard:
    // it holds what the person copied. The words kept earlier are there already.
    const QList<UntypedPhrase> untyped = m_insertion.accessibilityTextInsertion.quit();
    qsizetype recordings = 0;
    qsizetype lostRecordings = 0;
    QString problem;
    if (!finishing.isEmpty() || !untyped.isEmpty()) {
        const QString folder = m_keptWords.folder();
        for (const quint64 id : std::as_const(finishing)) {
            const qsizetype waiting = m_queue.segmentsOf(id);
            // Where no folder could be made, none is made there now either: the recordings go, and are told
            // as lost.
            const qsizetype moved =
                m_queue.setAside(id, folder.isEmpty() ? m_keptWords.folderNotMade() : folder).size();
            recordings += moved;
            lostRecordings += waiting - moved;
        }
        QStringList lines;
        for (const UntypedPhrase& phrase : untyped)
            lines << (phrase.mayHaveBeenTyped
                          ? tr("%1 (it may have been typed as Talvo quit)").arg(phrase.text.trimmed())
                          : phrase.text);
        if (!lines.isEmpty()) {
            problem = m_keptWords.append(lines);
            tally(lines.size(), problem);
        }
        if (recordings + m_keptSinceQuit + m_writtenBeforeQuit == 0)
            m_keptWords.dropIfEmpty();
    }
    // The process ends soon: a clipboard keeper is given the person's clipboard before it goes.
    Pasteboard::shared().serveUntilTaken(std::min(kClipboardServeSeconds, end.remainingTime() / 1000.0));
    // Counted after the last turns of the event loop before the notice: a phrase heard during them is
    // written, and told.
    const qsizetype written = m_keptSinceQuit;
    const qsizetype earlier = m_writtenBeforeQuit;
    const qsizetype lost = m_lostSinceQuit + lostRecordings;
    const qsizetype kept = recordings + written;
    if (kept + lost + earlier == 0)
        return;
    const QString folder = m_keptWords.folderPath();
    if (kept > 0)
        say(QStringLiteral("Kept %1 dictated phrases that were not typed in %2: %3 as text, %4 as audio")
                .arg(kept)
                .arg(folder)
                .arg(written)
                .arg(recordings));
    if (earlier > 0)
        say(QStringLiteral("The words of %1 dictated phrases not typed before the quit are in %2")
                .arg(earlier)
                .arg(m_keptWords.filePath()));
    if (lost > 0)
        say(QStringLiteral("Error: %1 dictated phrases that were not typed could not be kept%2")
                .arg(lost)
                .arg(problem.isEmpty() ? QString() : QStringLiteral(": ") + problem));
    if (m_notifier)
        m_notifier->notifyAndWait(
            tr("Dictation not typed"),
            notice(written, recordings, lost, problem, folder, earlier, m_keptWords.filePath()),
            int(std::max<qint64>(kNoticeLeastMs, end.remainingTime())));
}

QString DictationQuitWait::notice(qsizetype written, qsizetype recordings, qsizetype lost,
                                  const QString& problem, const QString& folder, qsizetype earlier,
                                  const QString& file)
{
    // Kept while Talvo ran, and shown then, but perhaps copied over since: where their words are.
    const QString before =
        earlier == 0 ? QString()
        : earlier == 1
            ? tr("The words of a phrase you dictated earlier that was not typed are in %1.").arg(file)
            : tr("The words of %1 phrases you dictated earlier that were not typed are in %2.")
                  .arg(earlier)
                  .arg(file);
    const QString atQuit = quitNotice(written, recordings, lost, problem, folder);
    if (atQuit.isEmpty())
        return before;
    return before.isEmpty() ? atQuit : atQuit + u' ' + before;
}

QString DictationQuitWait::quitNotice(qsizetype written, qsizetype recordings, qsizetype lost,
                                      const QString& problem, const QString& folder)
{
    const qsizetype kept = recordings + written;
    if (kept + lost == 0)
        return {};
    if (lost > 0) {
        const QString why = problem.isEmpty() ? QString() : QStringLiteral(" (") + problem + u')';
        if (kept == 0)
            return lost == 1 ? tr("A phrase said before Talvo quit could not be typed in time, and could not "
                                  "be saved either%1: it is lost.")
                                   .arg(why)
                             : tr("%1 phrases said before Talvo quit could not be typed in time, and could "
                                  "not be saved either%2: they are lost.")
                                   .arg(lost)
                                   .arg(why);
        const QString notSaved = lost == 1
                                     ? tr("One of them could not be saved%1 and is lost").arg(why)
                                     : tr("%1 of them could not be saved%2 and are lost").arg(lost).arg(why);
        const QString saved = kept == 1 ? tr("the other is kept in %1.").arg(folder)
                                        : tr("the other %1 are kept in %2.").arg(kept).arg(folder);
        return tr("%1 phrases said before Talvo quit could not be typed in time. %2; %3")
            .arg(kept + lost)
            .arg(notSaved, saved);
    }
    if (written == 0)
        return kept == 1
                   ? tr("A phrase said before Talvo quit could not be typed in time. Its recording is "
                        "kept in %1.")
                         .arg(folder)
                   : tr("%1 phrases said before Talvo quit could not be typed in time. Their recordings "
                        "are kept in %2.")
                         .arg(kept)
                         .arg(folder);
    if (recordings == 0)
        return kept == 1
                   ? tr("A phrase said before Talvo quit could not be typed in time. Its words are kept "
                        "in %1.")
                         .arg(folder)
                   : tr("%1 phrases said before Talvo quit could not be typed in time. Their words are "
                        "kept in %2.")
                         .arg(kept)
                         .arg(folder);
    return tr("%1 phrases said before Talvo quit could not be typed in time. They are kept in %2: the "
              "words of %3 of them as text, the others as recordings.")
        .arg(kept)
        .arg(folder)
        .arg(written);
}
