#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A PulseAudio server of the test's own, in a scratch folder and off the session bus, so that a test can
// hold back or take away its devices without touching the server the other tests share. It is stopped
// when it goes.
class PrivateSoundServer
{
public:
    PrivateSoundServer() = default;
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether pulseaudio and pactl are installed.
    static bool isAvailable();
    // Starts the server in the scratch folder `name`, loading `modules` (each "module-name arguments")
    // besides its socket; true once it answers.
    bool start(const QString& name, const QStringList& modules = {});
    void stop();

    // The server's address, for PULSE_SERVER.
    QString address() const { return m_address; }
    // Runs pactl against the server: its output, "ok" when it had none, or empty when it failed.
    QString pactl(const QStringList& arguments) const;

private:
    QProcess m_server;
    QString m_address;
};
