#pragma once

#include "dictation/WhisperModelInfo.h"

#include <QList>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class WhisperManager;

// The speech-model page: shows the model the application offers, downloads it, and lets the person go on
// once the model is on disk or while its download runs (the guide shows the download's progress above every
// page). A failed download is reported on the card, and can be tried again; so is a model file that is no
// speech model, which is not called ready.
class ModelDownloadStep : public QWidget
{
    Q_OBJECT

public:
    static constexpr int step = 2;

    ModelDownloadStep(WhisperManager& whisper, int totalSteps, QWidget* parent = nullptr);

    // True when the first catalogue entry is on disk, or while a download runs.
    static bool canContinue(const QList<WhisperModelInfo>& models, bool isDownloading);
    bool canContinue() const;
    // The card's line on the download: its size before it starts, its progress while it runs.
    QString downloadText() const;
    // The model file is there but does not start as a speech model does: dictation cannot use it.
    bool isDamaged() const;

Q_SIGNALS:
    void continueRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // The room above the texts and below Continue is generous where the page has it; where the page is low
    // (a small screen, a large scale) it goes to the texts and the card, so that they are seen whole.
    void fitMargins();

    WhisperManager& m_whisper;
    QLabel* m_loading = nullptr;
    QWidget* m_card = nullptr;
    QLabel* m_description = nullptr;
    QWidget* m_ready = nullptr;
    QLabel* m_readyMark = nullptr;
    QLabel* m_readyText = nullptr;
    QPushButton* m_download = nullptr;
    QLabel* m_downloadText = nullptr;
    QLabel* m_failure = nullptr;
    QPushButton* m_continue = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_body = nullptr;
    QBoxLayout* m_outer = nullptr;
    QBoxLayout* m_bottom = nullptr;
};
