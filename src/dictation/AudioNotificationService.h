/*
 * Holds cached copies of one setting and one model state, readable at any time and announced by
 * signals. The two callbacks are optional: an empty one is skipped.
 */
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class LocalSpeechModel;
class UserDefaults;

// Mirrors the local speech-model setting ("useLocalWhisperModel") and the model's readiness.
class AudioNotificationService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool whisperModelIsReady READ whisperModelIsReady NOTIFY whisperModelIsReadyChanged)
    Q_PROPERTY(bool useLocalWhisperModel READ useLocalWhisperModel NOTIFY useLocalWhisperModelChanged)

public:
    AudioNotificationService(LocalSpeechModel* model, UserDefaults& defaults, QObject* parent = nullptr);

    bool whisperModelIsReady() const { return m_ready; }
    bool useLocalWhisperModel() const { return m_useLocal; }

    void syncUseLocalWhisperModel();

    // Runs last in a sync, after the signal and the model's switch.
    std::function<void(bool)> onUseLocalWhisperModelChanged;
    std::function<void()> onLanguageChanged;

Q_SIGNALS:
    void whisperModelIsReadyChanged(bool ready);
    void useLocalWhisperModelChanged(bool useLocal);

private:
    void setupObservers();
    void setReady(bool ready);

    // Null without a model or once it is destroyed; a sync then still updates the flag.
    QPointer<LocalSpeechModel> m_model;
    UserDefaults& m_defaults;
    bool m_ready = false;
    bool m_useLocal = true;
};
