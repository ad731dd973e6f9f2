/*
 * Declares the panel's view of a dictation problem together with the model download that can solve
 * it. Reads and the start of a download are passed on to two objects that it watches but does not
 * own.
 */
#pragma once

#include "hud/ProblemStateSource.h"

#include <QPointer>

class DictationProblemReporter;
class WhisperManager;

// The dictation problem and the speech model's download, as the recording panel shows them.
class ReporterProblemState : public ProblemStateSource
{
    Q_OBJECT

public:
    ReporterProblemState(DictationProblemReporter& reporter, WhisperManager& whisper,
                         QObject* parent = nullptr);

    QString message() const override;
    bool canDownload() const override;
    bool isDownloading() const override;
    double downloadProgress() const override;
    QString downloadProgressText() const override;
    QString downloadSize() const override;
    bool downloadFailed() const override;
    void startDownload() override;

private:
    // Guarded pointers turn null when their object is destroyed, so each use has to check them
    // first.
    QPointer<DictationProblemReporter> m_reporter;
    QPointer<WhisperManager> m_whisper;
};
