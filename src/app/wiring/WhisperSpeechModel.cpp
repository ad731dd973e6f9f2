/*
 * Presents the Whisper manager as the local speech model, passing its ready changes on with the
 * current value.
 */
#include "app/wiring/WhisperSpeechModel.h"

#include "dictation/WhisperManager.h"

WhisperSpeechModel::WhisperSpeechModel(WhisperManager& manager, QObject* parent)
    : LocalSpeechModel(parent)
    , m_manager(&manager)
{
    connect(&manager, &WhisperManager::isReadyChanged, this, [this] { Q_EMIT readyChanged(isReady()); });
}

bool WhisperSpeechModel::isReady() const
{
    return m_manager && m_manager->isReady();
}

// Works one way: false disables the model, true does nothing, as readiness comes from the manager.
void WhisperSpeechModel::setReady(bool ready)
{
    if (!ready && m_manager)
        m_manager->disableLocalModel();
}

void WhisperSpeechModel::enableLocalModel()
{
    if (m_manager)
        m_manager->enableLocalModel();
}
