/*
 * Turns dictation failures into one current problem with a message for the panel, a desktop
 * notification and a log line. mayStartRecording resets what belongs to one dictation and checks
 * that speech can become text; the report functions store kept words, if there are some, and hand
 * their problem to raise, which works out what is new to the panel and what still needs a
 * notification. keptWordsWritten adds where the words were saved, whether it comes before or after
 * the problem itself. A speech model that becomes ready clears the problem and lets each cause be
 * notified again.
 */
#include "dictation/DictationProblemReporter.h"

#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/WhisperError.h"
#include "dictation/WhisperManager.h"
#include "log/Log.h"

#include <QFileInfo>

TALVO_LOGGING_CATEGORY(lcDictationProblemReporter, "DictationProblemReporter")

DictationProblemReporter::DictationProblemReporter(WhisperManager& whisper, DesktopNotifier* notifier,
                                                   RecognizerFinder findRecognizer, QObject* parent)
    : QObject(parent)
    , m_whisper(&whisper)
    , m_notifier(notifier)
    , m_findRecognizer(std::move(findRecognizer))
{
    connect(&whisper, &WhisperManager::isReadyChanged, this, &DictationProblemReporter::clearWhenReady);
    // The problem stays the same, but canDownloadModel depends on isDownloading, so the panel must
    // ask again when a download starts or ends.
    connect(&whisper, &WhisperManager::isDownloadingChanged, this,
            &DictationProblemReporter::currentProblemChanged);
}

bool DictationProblemReporter::speechModelIsPresent() const
{
    if (!m_whisper)
        return false;
    // One supported model of whatever size is enough. Only the file's existence is tested, not its
    // content.
    for (const auto& [size, fileName] : WhisperManager::supportedModels()) {
        if (QFileInfo(m_whisper->modelsDirectory() + u'/' + fileName).isFile())
            return true;
    }
    return false;
}

bool DictationProblemReporter::mayStartRecording()
{
    // Reset before the checks, so that a problem raised below already counts for this start.
    // m_current and m_notified are left alone: an earlier problem stays current until another
    // replaces it or the model becomes ready.
    m_raisedSinceStart.clear();
    m_failedPhrases = FailedPhrases::kept;
    if (!speechModelIsPresent()) {
        raise(DictationProblem::missingSpeechModel);
        return false;
    }
    // The finder is optional, and calling an empty std::function would throw. Without one this
    // check is skipped.
    if (m_findRecognizer && m_findRecognizer().isEmpty()) {
        raise(DictationProblem::missingRecognizer);
        return false;
    }
    // A failed check does not block the start while the recogniser is preloading.
    if (m_whisper && m_whisper->recognizerCheckFailed() && !m_whisper->isPreloading()) {
        raise(DictationProblem::recognizerCheckFailed);
        return false;
    }
    return true;
}

void DictationProblemReporter::reportRecognizerFailure(const Error& error)
{
    Log::console(lcDictationProblemReporter(), QStringLiteral("A phrase could not be transcribed: ") +
                                                   WhisperManager::describeForLog(error));
    if (whisperErrorOf(error) == WhisperError::noRoom) {
        // The disk is full: that is the reason, told once, however many phrases it stops.
        if (!m_raisedSinceStart.contains(int(DictationProblem::diskFull)))
            raise(DictationProblem::diskFull);
        return;
    }
    // Looked up again at the moment of failure, since the model file may have gone after
    // mayStartRecording saw it; the missing file is then named as the cause.
    if (!speechModelIsPresent())
        raise(DictationProblem::missingSpeechModel);
    else
        raise(DictationProblem::recognizerFailed);
}

void DictationProblemReporter::reportSpeechServiceUnreachable()
{
    raise(DictationProblem::speechServiceUnreachable);
}

void DictationProblemReporter::reportSpeechServiceFailed()
{
    raise(DictationProblem::speechServiceFailed);
}

void DictationProblemReporter::reportPasswordField()
{
    raise(DictationProblem::passwordField);
}

void DictationProblemReporter::reportFieldDidNotAnswer(const QString& keptText)
{
    // Stored before raise, here and in the functions below, because raise compares m_keptText with
    // what the panel last showed.
    m_keptText = keptText;
    raise(DictationProblem::fieldDidNotAnswer);
}

void DictationProblemReporter::reportFieldNotFound(const QString& keptText)
{
    m_keptText = keptText;
    raise(DictationProblem::fieldNotFound);
}

void DictationProblemReporter::reportSelectedCell(const QString& keptText)
{
    m_keptText = keptText;
    raise(DictationProblem::selectedCell);
}

void DictationProblemReporter::reportClipboardTaken(const QString& keptText, bool onClipboard)
{
    m_keptText = keptText;
    raise(onClipboard ? DictationProblem::clipboardTaken : DictationProblem::clipboardRefused);
}

void DictationProblemReporter::reportPasteTaken(const QString& keptText)
{
    m_keptText = keptText;
    raise(DictationProblem::pasteTaken);
}

void DictationProblemReporter::reportPasteNotRead(const QString& keptText)
{
    m_keptText = keptText;
    raise(DictationProblem::pasteNotRead);
}

void DictationProblemReporter::reportFocusMoved(const QString& keptText)
{
    m_keptText = keptText;
    raise(DictationProblem::focusMoved);
}

void DictationProblemReporter::reportDiskFull()
{
    // Shares its record with reportRecognizerFailure: whichever meets the full disk first tells
    // it, and the other stays silent until the next start.
    if (!m_raisedSinceStart.contains(int(DictationProblem::diskFull)))
        raise(DictationProblem::diskFull);
}

void DictationProblemReporter::reportFailedPhraseLost()
{
    if (m_failedPhrases == FailedPhrases::notAllKept)
        return;
    // Set even when no fitting problem is current: messageOf reads it, so a problem raised later
    // in this dictation tells of the loss from the beginning.
    m_failedPhrases = FailedPhrases::notAllKept;
    if (!m_current || !tellsOfFailedPhrases(*m_current))
        return;
    // The problem was told with its words kept: told again with the truth.
    Log::console(lcDictationProblemReporter(), QStringLiteral("Dictation problem: ") + messageOf(*m_current));
    // Sent directly, because raise would find the problem in m_notified and hold the corrected
    // notification back.
    if (m_notifier)
        m_notifier->notify(dictationProblemTitle(*m_current), messageOf(*m_current));
    Q_EMIT currentProblemChanged();
}

void DictationProblemReporter::keptWordsWritten(const QString& file, const QString& problem)
{
    // After a failed write m_keptFile still names the last good file. whereKept looks at
    // m_keptFileProblem first, so that older name stays hidden until a write succeeds and empties
    // the problem.
    if (problem.isEmpty())
        m_keptFile = file;
    m_keptFileProblem = problem;
    if (!m_current || !showsKeptWords(*m_current) || whereKept() == m_whereShown)
        return;
    m_whereShown = whereKept();
    Q_EMIT currentProblemChanged();
}

// Must match the report functions that store m_keptText: a problem missing here would be shown
// without its words and without the place they were saved.
bool DictationProblemReporter::showsKeptWords(DictationProblem problem)
{
    return problem == DictationProblem::fieldDidNotAnswer || problem == DictationProblem::fieldNotFound ||
           problem == DictationProblem::selectedCell || problem == DictationProblem::clipboardTaken ||
           problem == DictationProblem::clipboardRefused || problem == DictationProblem::pasteNotRead ||
           problem == DictationProblem::pasteTaken || problem == DictationProblem::focusMoved;
}

QString DictationProblemReporter::whereKept() const
{
    // The clipboard, or the panel, holds the words only until the next copy, or until it goes.
    if (!m_keptFileProblem.isEmpty())
        return tr("They could not be saved on the disk (%1).").arg(m_keptFileProblem);
    if (!m_keptFile.isEmpty())
        return tr("They are also saved in %1.").arg(m_keptFile);
    return {};
}

// The problems that reportFailedPhraseLost tells again once a phrase is lost.
bool DictationProblemReporter::tellsOfFailedPhrases(DictationProblem problem)
{
    return problem == DictationProblem::recognizerFailed ||
           problem == DictationProblem::speechServiceUnreachable ||
           problem == DictationProblem::speechServiceFailed;
}

QString DictationProblemReporter::messageOf(DictationProblem problem) const
{
    return dictationProblemMessage(problem, m_failedPhrases);
}

QString DictationProblemReporter::currentMessage() const
{
    if (!m_current)
        return {};
    // The words themselves are shown on the panel only, never in the notification or the log.
    if (!showsKeptWords(*m_current))
        return messageOf(*m_current);
    QString message = messageOf(*m_current);
    if (!m_keptText.isEmpty())
        message += u'\n' + (u'\u201C' + m_keptText + u'\u201D');
    if (const QString where = whereKept(); !where.isEmpty())
        message += u'\n' + where;
    return message;
}

bool DictationProblemReporter::canDownloadModel() const
{
    // An empty m_current compares unequal to every problem, so nothing is offered when there is no
    // problem.
    return m_current == DictationProblem::missingSpeechModel && m_whisper && !m_whisper->isDownloading();
}

void DictationProblemReporter::startModelDownload()
{
    if (!m_whisper || m_whisper->isDownloading())
        return;
    Log::console(lcDictationProblemReporter(), QStringLiteral("Downloading the speech model from the panel"));
    m_whisper->downloadModel();
}

void DictationProblemReporter::raise(DictationProblem problem)
{
    // The same problem with more words kept: the panel shows them all.
    const QString where = showsKeptWords(problem) ? whereKept() : QString();
    // Worked out before the shown values are overwritten. If fieldNotFound is raised with "one"
    // and then with "one two", the problem is equal but the text differs, so the panel is
    // refreshed although no second notification follows.
    const bool changed = m_current != problem || m_keptText != m_keptTextShown || where != m_whereShown;
    m_current = problem;
    m_keptTextShown = m_keptText;
    m_whereShown = where;
    m_raisedSinceStart.insert(int(problem));
    Log::console(lcDictationProblemReporter(), QStringLiteral("Dictation problem: ") + messageOf(problem));
    // m_notified outlives a single dictation, unlike m_raisedSinceStart; only clearWhenReady
    // empties it.
    if (!m_notified.contains(int(problem))) {
        m_notified.insert(int(problem));
        // Where the words are saved, named the first time they are kept for this reason.
        if (m_notifier)
            m_notifier->notify(dictationProblemTitle(problem),
                               where.isEmpty() ? messageOf(problem) : messageOf(problem) + u' ' + where);
    }
    if (changed)
        Q_EMIT currentProblemChanged();
    // Emitted on every raise, even an unchanged one, because a running dictation has to stop each
    // time. It follows currentProblemChanged, so listeners to that signal have already heard of
    // the new message.
    Q_EMIT problemRaised(problem);
}

void DictationProblemReporter::clearWhenReady()
{
    // The signal reports a change in either direction; losing readiness must not clear a problem.
    if (!m_whisper || !m_whisper->isReady())
        return;
    m_notified.clear();
    if (m_current) {
        // The kept text may stay behind, since currentMessage returns nothing without a current
        // problem, and the next raise then always counts as a change.
        m_current.reset();
        Q_EMIT currentProblemChanged();
    }
}
