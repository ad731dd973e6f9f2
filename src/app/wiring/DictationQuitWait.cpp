#include "app/wiring/DictationQuitWait.h"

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
                Q_EMIT phrasesMoved();
            }
        },
        &audio);
    insertion.accessibilityTextInsertion.setLeftTheLine([self = QPointer<DictationQuitWait>(this)] {
        if (self)
            Q_EMIT self->phrasesMoved();
    });
}

QString DictationQuitWait::keptFolder()
{
    return AppPaths::appData() + QStringLiteral("/Dictation not typed");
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
    m_keptBeforeQuit = m_insertion.accessibilityTextInsertion.keptText();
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
        m_insertion.clipboardTextInsertion.putBackBeforeQuit();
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
    // No timer runs after this: the person's clipboard is put back now, where a phrase still holds it (what
    // only the clipboard held of the words is kept above).
    clipboard.putBackBeforeQuit();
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

QStringList DictationQuitWait::keptWordsToBeLost() const
{
    // Kept words on Talvo's clipboard go with the process; those kept while quit waited were never seen on
    // the panel, which goes too.
    const QString kept = m_insertion.accessibilityTextInsertion.keptText();
    if (kept.trimmed().isEmpty())
        return {};
    if (m_insertion.clipboardTextInsertion.holdsKeptText(kept))
        return {kept};
    if (kept == m_keptBeforeQuit)
        return {};
    const QString since = kept.startsWith(m_keptBeforeQuit) ? kept.mid(m_keptBeforeQuit.size()) : kept;
    return since.trimmed().isEmpty() ? QStringList() : QStringList{since};
}

void DictationQuitWait::keepWhatIsLeft()
{
    finishLastFiles();
    // The dictations in the order they were said, each numbered on from the one before.
    QList<quint64> finishing;
    for (const quint64 id : std::as_const(m_finishing))
        if (m_queue.segmentsOf(id) > 0)
            finishing.append(id);
    std::sort(finishing.begin(), finishing.end());
    // Phrases heard but not typed go into a file beside the recordings, never onto the person's clipboard:
    // it holds what they copied. First the words kept earlier, then those still in line.
    const QStringList untyped = keptWordsToBeLost() + m_insertion.accessibilityTextInsertion.takeUntyped();
    if (finishing.isEmpty() && untyped.isEmpty())
        return;
    const QString folder = keptFolder() + u'/' +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss.zzz"));
    // Only the person may look into it: it holds their voice and words.
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QFileInfo::exists(keptFolder()) && QDir().mkpath(QFileInfo(keptFolder()).absolutePath()))
        QDir().mkdir(keptFolder(), owner);
    QDir().mkdir(folder, owner);
    qsizetype recordings = 0;
    qsizetype lost = 0;
    for (const quint64 id : std::as_const(finishing)) {
        const qsizetype waiting = m_queue.segmentsOf(id);
        const qsizetype moved = m_queue.setAside(id, folder).size();
        recordings += moved;
        lost += waiting - moved;
    }
    qsizetype written = 0;
    QString problem;
    if (!untyped.isEmpty()) {
        problem = keepText(untyped, folder);
        (problem.isEmpty() ? written : lost) += untyped.size();
    }
    const qsizetype kept = recordings + written;
    if (kept == 0) {
        // Only folders that nothing went into.
        QDir().rmdir(folder);
        QDir().rmdir(keptFolder());
    }
    if (kept + lost == 0)
        return;
    if (kept > 0)
        say(QStringLiteral("Kept %1 dictated phrases that were not typed in %2: %3 as text, %4 as audio")
                .arg(kept)
                .arg(folder)
                .arg(written)
                .arg(recordings));
    if (lost > 0)
        say(QStringLiteral("Error: %1 dictated phrases that were not typed could not be kept%2")
                .arg(lost)
                .arg(problem.isEmpty() ? QString() : QStringLiteral(": ") + problem));
    if (m_notifier)
        m_notifier->notifyAndWait(tr("Dictation not typed"),
                                  notice(written, recordings, lost, problem, folder), kNoticeWaitMs);
}

QString DictationQuitWait::notice(qsizetype written, qsizetype recordings, qsizetype lost,
                                  const QString& problem, const QString& folder)
{
    const qsizetype kept = recordings + written;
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

QString DictationQuitWait::keepText(const QStringList& phrases, const QString& folder)
{
    QByteArray text;
    for (const QString& phrase : phrases)
        text += (phrase.trimmed() + u'\n').toUtf8();
    QFile file(folder + u'/' + keptTextName());
    if (!QDir().mkpath(folder)) {
        say(QStringLiteral("Error: the folder for the dictated phrases not typed could not be made: ") +
            folder);
        return tr("its folder could not be made");
    }
    // Only the person may read their words, as the recordings beside them. Unbuffered, a failed write keeps
    // the system's reason ("No space left on device"); a buffered one fails later with none.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                   QFile::ReadOwner | QFile::WriteOwner)) {
        say(QStringLiteral("Error: the dictated phrases not typed could not be written to ") +
            file.fileName() + QStringLiteral(": ") + file.errorString());
        return file.errorString();
    }
    QString problem;
    if (file.write(text) != text.size())
        problem = file.errorString().isEmpty() ? tr("not every word could be written") : file.errorString();
    else if (::fsync(file.handle()) != 0)
        problem = QString::fromLocal8Bit(std::strerror(errno));
    file.close();
    if (problem.isEmpty() && file.error() != QFileDevice::NoError)
        problem = file.errorString();
    if (problem.isEmpty())
        return {};
    say(QStringLiteral("Error: the dictated phrases not typed could not be written to ") + file.fileName() +
        QStringLiteral(": ") + problem);
    // A file part of the words went into is never taken for kept. Only the file opened here is this write's
    // to take back.
    if (!file.remove())
        say(QStringLiteral("Error: a text file that holds only part of the dictated phrases is left: ") +
            file.fileName());
    return problem;
}
