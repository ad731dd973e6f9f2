#pragma once

#include "dictation/LocalSpeechModel.h"

#include <QPointer>

class WhisperManager;

// The local speech model's readiness as the recording coordinator mirrors it. Readiness is the model
// manager's own finding (model file present, recogniser checked): switching the model off is passed on,
// but nothing here can declare it ready.
class WhisperSpeechModel : public LocalSpeechModel
{
    Q_OBJECT

public:
    explicit WhisperSpeechModel(WhisperManager& manager, QObject* parent = nullptr);

    bool isReady() const override;
    void setReady(bool ready) override;
    void enableLocalModel() override;

private:
    QPointer<WhisperManager> m_manager;
};
