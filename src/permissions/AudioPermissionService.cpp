/*
 * Caches two permission flags read from PermissionManager and signals when one changes. Both
 * checkPermissions() and the answer to a microphone request go through the same setters, so
 * listeners hear of changes, not of repeated readings.
 */
#include "permissions/AudioPermissionService.h"

#include "log/Log.h"
#include "permissions/PermissionManager.h"

#include <QPointer>

TALVO_LOGGING_CATEGORY(lcAudioPermissionService, "AudioPermissionService");

AudioPermissionService::AudioPermissionService(PermissionManager& permissions, FirstRead firstRead,
                                               QObject* parent)
    : QObject(parent)
    , m_permissions(permissions)
{
    if (firstRead == FirstRead::atOnce)
        checkPermissions();
}

void AudioPermissionService::checkPermissions()
{
    // Status 3 is the granted one; any other value counts as not granted.
    setMicrophone(m_permissions.microphoneStatus() == 3);
    setAccessibility(m_permissions.checkAccessibilityPermission());
}

void AudioPermissionService::requestMicrophonePermission(std::function<void(bool granted)> completion)
{
    QPointer<AudioPermissionService> self(this);
    m_permissions.requestMicrophonePermission([self, completion](bool granted) {
        Log::console(lcAudioPermissionService(),
                     QStringLiteral("Microphone permission granted: ") +
                         (granted ? QStringLiteral("true") : QStringLiteral("false")));
        // The request can outlive this object; in that case the answer is logged but the
        // completion is not called.
        if (!self)
            return;
        // Recorded before the completion runs, so a caller that reads the flag there sees the new
        // value.
        self->setMicrophone(granted);
        if (completion)
            completion(granted);
    });
}

void AudioPermissionService::setMicrophone(bool granted)
{
    if (m_microphone == granted)
        return;
    m_microphone = granted;
    Q_EMIT microphonePermissionGrantedChanged(granted);
}

void AudioPermissionService::setAccessibility(bool granted)
{
    if (m_accessibility == granted)
        return;
    m_accessibility = granted;
    Q_EMIT accessibilityPermissionGrantedChanged(granted);
}
