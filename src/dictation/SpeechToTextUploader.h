#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Sends one recorded audio file to the speech-to-text service on this machine: a multipart POST with the
// file as the part "file" named "recording.wav". The service must listen on a loopback address; the
// request is never sent anywhere else.
class SpeechToTextUploader : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        // Set when the file could not be read; nothing was sent.
        std::optional<QString> readError;
        // Set when no HTTP reply arrived (no connection, time-out, refused address).
        std::optional<QString> transportError;
        // The reply body when it decodes as UTF-8; the HTTP status is not looked at.
        std::optional<QString> body;

        // The transcript the reply holds. None when no reply came, or when the reply holds none (an error's):
        // the audio was not heard then, and is not to be deleted as if it had been.
        std::optional<QString> transcript() const;
    };
    using Completion = std::function<void(const Outcome&)>;

    explicit SpeechToTextUploader(QObject* parent = nullptr);
    ~SpeechToTextUploader() override;

    static QUrl defaultEndpoint();
    QUrl endpoint() const { return m_endpoint; }
    // Tests point the uploader at their own loopback server.
    void setEndpoint(const QUrl& endpoint) { m_endpoint = endpoint; }
    static bool isLoopback(const QUrl& url);

    // The value of the X-API-Key header; installed by the composition root (none: the header is left out).
    static void setApiKeyProvider(std::function<QString()> provider);

    static QByteArray newBoundary();
    static QByteArray multipartBody(const QByteArray& boundary, const QByteArray& audio);

    // Reads the file off the main thread, sends it and calls `done` once on this object's thread.
    void upload(const QString& filePath, Completion done);

private:
    void send(const QByteArray& audio, Completion done);

    QUrl m_endpoint;
    QNetworkAccessManager* m_network = nullptr;
};
