/*
 * Works through recordings left on disk one at a time and appends the words of each to a text file
 * in its own folder. start() fills the queue m_left; next() takes its head to the local recogniser
 * or the upload service. The callback ends in heard() or notHeard(), which drop the head, report a
 * finished folder through folderDone() and call next() again. Callbacks that find the object gone
 * do nothing, so the chain simply ends there.
 */
#include "app/wiring/KeptDictationAudio.h"

#include "app/wiring/DictationQuitWait.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/SpeechToTextUploader.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <unistd.h>

TALVO_LOGGING_CATEGORY(lcKeptDictationAudio, "KeptDictationAudio")

namespace {

void say(const QString& line)
{
    Log::console(lcKeptDictationAudio(), line);
}

// Appends `words` as a line to the folder's text file, made as private as the recordings; true once they
// are on the disk.
bool append(const QString& folder, const QString& words)
{
    QFile file(folder + u'/' + DictationQuitWait::keptTextName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                   QFile::ReadOwner | QFile::WriteOwner)) {
        say(QStringLiteral("Error: the words of a kept recording could not be written to ") +
            file.fileName() + QStringLiteral(": ") + file.errorString());
        return false;
    }
    // Trimming and then adding one line break gives each recording its own line: " good morning "
    // is stored as "good morning" and a newline.
    const QByteArray line = (words.trimmed() + u'\n').toUtf8();
    // The caller deletes the recording when this is true, so a short write or a failed sync must
    // both count as not written. The file is unbuffered, so the bytes have reached the system
    // before fsync runs.
    const bool written = file.write(line) == line.size() && ::fsync(file.handle()) == 0;
    if (!written)
        say(QStringLiteral("Error: the words of a kept recording could not be written to ") +
            file.fileName());
    return written;
}

} // namespace

KeptDictationAudio::KeptDictationAudio(WhisperManager& whisper, SpeechToTextUploader* service,
                                       DesktopNotifier* notifier, QObject* parent)
    : QObject(parent)
    , m_whisper(whisper)
    , m_service(service)
    , m_notifier(notifier)
{}

void KeptDictationAudio::start()
{
    // A second run would queue the same files again while the first is still working through them.
    if (m_started)
        return;
    m_started = true;
    const QDir kept(DictationQuitWait::keptFolder());
    // Folders are named by the time of their quit: in name order, they are in the order said.
    for (const QString& name : kept.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Adding one whole folder after another keeps its recordings next to each other in the
        // queue. The test for a finished folder in heard() and notHeard() relies on that.
        const QDir folder(kept.filePath(name));
        for (const QString& file : folder.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
            m_left.append({folder.path(), folder.filePath(file)});
    }
    if (m_left.isEmpty())
        return;
    say(QStringLiteral("Turning %1 kept dictated recordings into text").arg(m_left.size()));
    // The recogniser may call back after this object is destroyed; the QPointer is null by then,
    // where a captured `this` would dangle.
    QPointer<KeptDictationAudio> self(this);
    m_whisper.waitUntilReady([self] {
        if (self)
            self->next();
    });
}

void KeptDictationAudio::next()
{
    if (m_left.isEmpty())
        return;
    // A copy, because heard() and notHeard() remove the head of the queue and still use the folder
    // afterwards. The entry stays at the head until its result arrives, so removeFirst() drops the
    // right one.
    const Kept kept = m_left.first();
    // The road the dictation takes: the local recogniser when it is ready, else the speech-to-text service.
    if (!m_whisper.isReady()) {
        sendToService(kept);
        return;
    }
    QPointer<KeptDictationAudio> self(this);
    const QString language = UserDefaults::shared().get(DefaultsKeys::selectedLanguage);
    m_whisper.transcribe(kept.file, false, language, [self, kept](const Result<QString>& result) {
        if (!self)
            return;
        // Being ready a moment ago does not rule out a readiness error now. Such a recording still
        // gets its try at the service, while other errors count as not heard.
        if (!result && WhisperManager::isReadinessError(result.error())) {
            self->sendToService(kept);
            return;
        }
        if (!result) {
            self->notHeard(kept, WhisperManager::describeForLog(result.error()));
            return;
        }
        self->heard(kept, *result);
    });
}

void KeptDictationAudio::sendToService(const Kept& kept)
{
    m_withoutRecognizer = true;
    if (!m_service) {
        notHeard(kept, QStringLiteral("no local recogniser is ready"));
        return;
    }
    QPointer<KeptDictationAudio> self(this);
    m_service->upload(kept.file, [self, kept](const SpeechToTextUploader::Outcome& outcome) {
        if (!self)
            return;
        // Neither error leaves a reply to look into. The log gets the read error's text if there
        // is one, else the transport error's.
        if (outcome.readError || outcome.transportError) {
            self->notHeard(kept,
                           QStringLiteral("no local recogniser is ready, and the speech-to-text service "
                                          "was not reached: ") +
                               outcome.readError.value_or(outcome.transportError.value_or(QString())));
            return;
        }
        // A reply without a transcript (an error's) hears nothing: the recording stays.
        const std::optional<QString> found = outcome.transcript();
        if (!found) {
            self->notHeard(kept,
                           QStringLiteral("no local recogniser is ready, and the speech-to-text service "
                                          "gave no transcript"));
            return;
        }
        self->heard(kept, *found);
    });
}

void KeptDictationAudio::notHeard(const Kept& kept, const QString& why)
{
    // Kept as it is, for a start that can hear it.
    say(QStringLiteral("Error: a kept dictated recording could not be transcribed; it stays kept: ") + why);
    // One failure marks the whole folder, and it is listed once however many of its recordings
    // fail.
    if (!m_failed.contains(kept.folder))
        m_failed.append(kept.folder);
    m_left.removeFirst();
    // With A1, A2 and B1 queued, dropping A1 leaves A2 at the head, so folder A goes on; dropping
    // A2 brings up B1 and A is reported; dropping B1 empties the queue and B is reported.
    if (m_left.isEmpty() || m_left.first().folder != kept.folder)
        folderDone(kept.folder);
    next();
}

void KeptDictationAudio::heard(const Kept& kept, const QString& words)
{
    // Only a recording whose words are on the disk goes.
    if (words.trimmed().isEmpty() || append(kept.folder, words)) {
        // Reached for silence too: blank words skip append(), so they add no line and create no
        // text file. If append() fails, the recording stays and its folder is marked as failed.
        if (!QFile::remove(kept.file))
            say(QStringLiteral(
                    "Error: a kept dictated recording whose words are written could not be removed: ") +
                kept.file);
    } else if (!m_failed.contains(kept.folder)) {
        m_failed.append(kept.folder);
    }
    m_left.removeFirst();
    if (m_left.isEmpty() || m_left.first().folder != kept.folder)
        folderDone(kept.folder);
    next();
}

void KeptDictationAudio::folderDone(const QString& folder)
{
    const QString text = folder + u'/' + DictationQuitWait::keptTextName();
    // Checked before the text file is looked for: a folder where some recordings were written and
    // one failed gets only the failure notice.
    if (m_failed.contains(folder)) {
        say(QStringLiteral("Error: not every kept dictated recording could be turned into text in ") +
            folder);
        if (!m_notifier)
            return;
        // Only what will turn them into text is promised: without a recogniser, another start alone does not.
        const QString body =
            m_withoutRecognizer
                ? tr("Some words you dictated could not be turned into text: no local speech model is ready, "
                     "and the speech-to-text service did not hear them. Their recordings stay in %1. Talvo "
                     "turns them into text at a start where a local speech model is downloaded and ready, or "
                     "the speech-to-text service answers.")
                      .arg(folder)
                : tr("Some words you dictated could not be turned into text yet: the speech recognizer "
                     "failed. Their recordings stay in %1, and Talvo tries again at its next start.")
                      .arg(folder);
        m_notifier->notifyWithFolder(tr("Dictation not typed"), body, folder);
        return;
    }
    // The text file may also hold words from before this start, so silent recordings beside such a
    // file still end in the notice that names it.
    if (!QFileInfo::exists(text)) {
        // Every recording held silence: there is no text to point to, and nothing is left to keep.
        say(QStringLiteral("The kept dictated recordings held no words: ") + folder);
        // rmdir removes only an empty folder, so anything else lying in it is kept.
        QDir().rmdir(folder);
        if (m_notifier)
            m_notifier->notify(tr("Dictation without words"),
                               tr("The recordings of your dictation kept in %1 held no words, so there is "
                                  "nothing to write or paste. They are removed.")
                                   .arg(folder));
        return;
    }
    say(QStringLiteral("The kept dictated recordings are written as text in ") + text);
    if (m_notifier)
        m_notifier->notifyWithFolder(
            tr("Dictation written as text"),
            tr("The words you dictated that were not typed are now written in \"%1\" in %2.")
                .arg(DictationQuitWait::keptTextName(), folder),
            folder);
}
