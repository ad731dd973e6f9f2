#pragma once

#include <QObject>

#include <functional>

class PermissionManager;

// The recording coordinator's mirror of the microphone and accessibility permissions, refreshed on demand.
class AudioPermissionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool microphonePermissionGranted READ microphonePermissionGranted NOTIFY
                   microphonePermissionGrantedChanged)
    Q_PROPERTY(bool accessibilityPermissionGranted READ accessibilityPermissionGranted NOTIFY
                   accessibilityPermissionGrantedChanged)

public:
    enum class FirstRead
    {
        atOnce,  // the flags reflect the desktop from the start
        onCheck, // false until checkPermissions(): reading the microphone loads the sound system
    };

    explicit AudioPermissionService(PermissionManager& permissions, FirstRead firstRead = FirstRead::atOnce,
                                    QObject* parent = nullptr);

    bool microphonePermissionGranted() const { return m_microphone; }
    bool accessibilityPermissionGranted() const { return m_accessibility; }

    void checkPermissions();
    // Runs the microphone request; the answer is recorded, then handed on, on the main thread.
    void requestMicrophonePermission(std::function<void(bool granted)> completion);

Q_SIGNALS:
    void microphonePermissionGrantedChanged(bool granted);
    void accessibilityPermissionGrantedChanged(bool granted);

private:
    void setMicrophone(bool granted);
    void setAccessibility(bool granted);

    PermissionManager& m_permissions;
    bool m_microphone = false;
    bool m_accessibility = false;
};
