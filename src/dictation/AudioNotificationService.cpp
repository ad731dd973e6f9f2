/*
 * Keeps two cached flags in step with their sources and announces a value only when it differs
 * from the cached one. A changed setting travels from UserDefaults through
 * syncUseLocalWhisperModel to the signal, the model and then the callback, while readiness comes
 * from the model through setReady.
 */
#include "dictation/AudioNotificationService.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/LocalSpeechModel.h"
#include "notifications/NotificationCenter.h"

namespace {}

AudioNotificationService::AudioNotificationService(LocalSpeechModel* model, UserDefaults& defaults,
                                                   QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_defaults(defaults)
{
    // Turns the setting on whatever was stored, matching the initial m_useLocal; written before
    // setupObservers connects, so it starts no sync.
    m_defaults.set(DefaultsKeys::useLocalWhisperModel, true);
    setupObservers();
}

void AudioNotificationService::setupObservers()
{
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == DefaultsKeys::useLocalWhisperModel.key)
            syncUseLocalWhisperModel();
    });
    NotificationCenter::defaultCenter().observe(QStringLiteral("SelectedLanguageChanged"), this,
                                                [this](const Notification&) {
                                                    if (onLanguageChanged)
                                                        onLanguageChanged();
                                                });
    if (m_model) {
        // Takes the state the model already has. A signal emitted here precedes any outside
        // connection, so the owner must read whisperModelIsReady() once itself.
        setReady(m_model->isReady());
        connect(m_model, &LocalSpeechModel::readyChanged, this, &AudioNotificationService::setReady);
    }
}

void AudioNotificationService::setReady(bool ready)
{
    if (m_ready == ready)
        return;
    m_ready = ready;
    Q_EMIT whisperModelIsReadyChanged(ready);
}

void AudioNotificationService::syncUseLocalWhisperModel()
{
    const bool useLocal = m_defaults.get(DefaultsKeys::useLocalWhisperModel);
    if (useLocal == m_useLocal)
        return;
    // Stored before the signal, so a nested sync from a listener finds equal values and returns.
    m_useLocal = useLocal;
    Q_EMIT useLocalWhisperModelChanged(useLocal);
    if (m_model) {
        if (useLocal)
            m_model->enableLocalModel();
        else
            m_model->setReady(false);
    }
    if (onUseLocalWhisperModelChanged)
        onUseLocalWhisperModelChanged(useLocal);
}
