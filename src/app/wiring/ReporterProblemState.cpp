/*
 * Joins two sources into one state for the panel: the reporter gives the problem and whether a
 * download can be offered, the speech model's manager gives progress and error. A change in either
 * goes out as the same signal, after which the panel can read the values afresh, as nothing is
 * cached here. Once a source is destroyed, its getters fall back to empty, false or zero.
 */
#include "app/wiring/ReporterProblemState.h"

#include "dictation/DictationProblemReporter.h"
#include "dictation/WhisperManager.h"

ReporterProblemState::ReporterProblemState(DictationProblemReporter& reporter, WhisperManager& whisper,
                                           QObject* parent)
    : ProblemStateSource(parent)
    , m_reporter(&reporter)
    , m_whisper(&whisper)
{
    connect(&reporter, &DictationProblemReporter::currentProblemChanged, this, &ProblemStateSource::changed);
    connect(&whisper, &WhisperManager::isDownloadingChanged, this, &ProblemStateSource::changed);
    connect(&whisper, &WhisperManager::downloadProgressChanged, this, &ProblemStateSource::changed);
    connect(&whisper, &WhisperManager::errorMessageChanged, this, &ProblemStateSource::changed);
}

QString ReporterProblemState::message() const
{
    // A download that failed says why, in place of the general message.
    if (downloadFailed())
        return tr("The download failed: %1").arg(m_whisper->errorMessage());
    // Reached when no download failed, so an error of the speech model's manager alone does not
    // hide the reporter's message.
    return m_reporter ? m_reporter->currentMessage() : QString();
}

bool ReporterProblemState::canDownload() const
{
    return m_reporter && m_reporter->canDownloadModel();
}

bool ReporterProblemState::isDownloading() const
{
    return m_whisper && m_whisper->isDownloading();
}

// An error counts as a failed download only while the reporter still offers one; the same error
// text without that offer gives false.
bool ReporterProblemState::downloadFailed() const
{
    return m_whisper && !m_whisper->errorMessage().isEmpty() && m_reporter && m_reporter->canDownloadModel();
}

double ReporterProblemState::downloadProgress() const
{
    return m_whisper ? m_whisper->downloadProgress() : 0.0;
}

QString ReporterProblemState::downloadProgressText() const
{
    return m_whisper ? m_whisper->downloadProgressText() : QString();
}

QString ReporterProblemState::downloadSize() const
{
    return WhisperManager::modelDownloadSize();
}

void ReporterProblemState::startDownload()
{
    if (m_reporter)
        m_reporter->startModelDownload();
}
