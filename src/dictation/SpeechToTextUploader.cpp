/*
 * Reads an audio file on a pool thread, hops back to the application's thread and posts the bytes
 * as a multipart form to a loopback endpoint. The Completion travels with the audio through
 * upload() and send() until one branch calls it with an Outcome. The API key provider is shared by
 * all uploaders and guarded by a mutex.
 */
#include "dictation/SpeechToTextUploader.h"

#include "dictation/TranscriptionUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <QUuid>

namespace {

// Qt aborts after this long with no bytes moving, so a slow but steady upload goes on, while a
// service that stays silent this long is given up.
constexpr int transferTimeoutMs = 60'000;

QMutex& providerMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<QString()>& apiKeyProvider()
{
    static std::function<QString()> provider;
    return provider;
}

QString apiKey()
{
    // The provider runs with the mutex held, and QMutex is not recursive: a provider that calls
    // setApiKeyProvider() would deadlock.
    QMutexLocker lock(&providerMutex());
    return apiKeyProvider() ? apiKeyProvider()() : QString();
}

} // namespace

std::optional<QString> SpeechToTextUploader::Outcome::transcript() const
{
    return body ? TranscriptionUtils::findTranscript(*body) : std::nullopt;
}

SpeechToTextUploader::SpeechToTextUploader(QObject* parent)
    : QObject(parent)
    , m_endpoint(defaultEndpoint())
    , m_network(new QNetworkAccessManager(this))
{
    // The audio of the user's voice goes to this machine only, never through a proxy.
    m_network->setProxy(QNetworkProxy::NoProxy);
}

// abort() emits finished() while the connections to this object still stand; left to the base
// destructor, they would be cut first and the completions never run.
SpeechToTextUploader::~SpeechToTextUploader()
{
    // Uploads still under way end as failures, so their owners get to clean up (delete the audio file).
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->abort();
}

QUrl SpeechToTextUploader::defaultEndpoint()
{
    return QUrl(QStringLiteral("http://localhost:8180/stt"));
}

bool SpeechToTextUploader::isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void SpeechToTextUploader::setApiKeyProvider(std::function<QString()> provider)
{
    QMutexLocker lock(&providerMutex());
    apiKeyProvider() = std::move(provider);
}

QByteArray SpeechToTextUploader::newBoundary()
{
    return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray SpeechToTextUploader::multipartBody(const QByteArray& boundary, const QByteArray& audio)
{
    QByteArray body;
    body.reserve(audio.size() + 200);
    body += "\r\n--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += audio;
    // The line break before the boundary belongs to the delimiter, so the part holds exactly the
    // audio's bytes; the trailing "--" closes the form.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

void SpeechToTextUploader::upload(const QString& filePath, Completion done)
{
    // The worker only carries this pointer; it is tested after the hop, on the application's
    // thread, where the uploader has to live for the test to hold.
    QPointer<SpeechToTextUploader> self(this);
    QThreadPool::globalInstance()->start([self, filePath, done = std::move(done)]() mutable {
        QFile file(filePath);
        std::optional<QByteArray> audio;
        QString error;
        if (file.open(QIODevice::ReadOnly))
            audio = file.readAll();
        else
            error = file.errorString();
        // The application object outlives the uploader, so the hop back is safe even if the uploader goes.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, audio = std::move(audio), error, done = std::move(done)]() mutable {
                // The completion runs even when the uploader is gone, so it must not rely on it.
                if (!self) {
                    done(Outcome{.transportError = QStringLiteral("the upload was cancelled")});
                    return;
                }
                // An empty file that opens still counts as audio and is sent.
                if (!audio) {
                    done(Outcome{.readError = error});
                    return;
                }
                self->send(*audio, std::move(done));
            },
            Qt::QueuedConnection);
    });
}

void SpeechToTextUploader::send(const QByteArray& audio, Completion done)
{
    // Checked before the key is fetched or a request built; here the completion runs before send()
    // returns.
    if (!isLoopback(m_endpoint)) {
        done(Outcome{.transportError = tr("The speech-to-text service must run on this computer")});
        return;
    }
    const QByteArray boundary = newBoundary();
    QNetworkRequest request(m_endpoint);
    request.setTransferTimeout(transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary));
    const QString key = apiKey();
    if (!key.isEmpty())
        request.setRawHeader("X-API-Key", key.toUtf8());

    QNetworkReply* reply = m_network->post(request, multipartBody(boundary, audio));
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        // Deferred, because the reply is still emitting the signal that runs this lambda.
        reply->deleteLater();
        Outcome outcome;
        // Any HTTP answer counts as a reply, whatever its status; only a missing answer is a failure.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            outcome.transportError = reply->errorString();
        } else {
            const QByteArray bytes = reply->readAll();
            QStringDecoder decoder(QStringDecoder::Utf8);
            // Decoding happens on conversion to QString, so hasError() means something only after
            // this line; with auto it would be asked too early.
            const QString text = decoder.decode(bytes);
            if (!bytes.isEmpty() && !decoder.hasError())
                outcome.body = text;
        }
        done(outcome);
    });
}
