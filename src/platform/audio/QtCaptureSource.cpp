#include "audio/QtCaptureSource.h"

#include "log/Log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

TALVO_LOGGING_CATEGORY(lcQtCaptureSource, "QtCaptureSource");

QtCaptureSource::QtCaptureSource(QObject* parent)
    : CaptureSource(parent)
{}

QtCaptureSource::~QtCaptureSource()
{
    stop();
}

QString QtCaptureSource::errorMessage(QtCaptureSourceError error, const QString& detail)
{
    switch (error) {
    case QtCaptureSourceError::noMicrophone:
        return tr("No microphone is available. Check that the sound server (PulseAudio or PipeWire) "
                  "is running and that an input device is connected.");
    case QtCaptureSourceError::notOpened:
        return tr("The microphone \"%1\" could not be opened.").arg(detail);
    }
    return detail;
}

Result<void> QtCaptureSource::start()
{
    if (isRunning())
        return {};
    stop();

    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return makeError(QStringLiteral("QtCaptureSource"), int(QtCaptureSourceError::noMicrophone),
                         errorMessage(QtCaptureSourceError::noMicrophone));

    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channelCount);
    format.setSampleFormat(QAudioFormat::Int16);

    m_description = device.description();
    m_samples.clear();
    m_source = new QAudioSource(device, format, this);
    // 100 ms of buffer keeps the latency of speech detection low without risking overruns.
    m_source->setBufferSize(sampleRate * bytesPerSample / 10);
    connect(m_source, &QAudioSource::stateChanged, this, &QtCaptureSource::handleStateChange);
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        const int code = int(m_source->error());
        delete m_source;
        m_source = nullptr;
        return makeError(QStringLiteral("QtCaptureSource"),
                         code == 0 ? int(QtCaptureSourceError::notOpened) : code,
                         errorMessage(QtCaptureSourceError::notOpened, m_description));
    }
    connect(m_device.data(), &QIODevice::readyRead, this, &QtCaptureSource::readAvailable);
    m_delivered = false;
    m_deliveryCheck = Scheduler::shared().every(kStallSeconds, this, [this] { checkDelivery(); });
    return {};
}

void QtCaptureSource::stop()
{
    if (m_deliveryCheck != 0)
        Scheduler::shared().cancel(m_deliveryCheck);
    m_deliveryCheck = 0;
    if (!m_source)
        return;
    m_stopping = true;
    if (m_device)
        disconnect(m_device.data(), nullptr, this, nullptr);
    m_source->stop();
    delete m_source;
    m_source = nullptr;
    m_device = nullptr;
    m_stopping = false;
}

bool QtCaptureSource::isRunning() const
{
    return m_source && m_device && m_source->state() != QAudio::StoppedState;
}

void QtCaptureSource::readAvailable()
{
    if (!m_device)
        return;
    const QByteArray read = m_device->readAll();
    m_delivered = m_delivered || !read.isEmpty();
    const QByteArray data = m_samples.take(read);
    if (!data.isEmpty())
        Q_EMIT audio(data);
}

void QtCaptureSource::handleStateChange()
{
    if (m_stopping || !m_source)
        return;
    if (m_source->state() == QAudio::StoppedState && m_source->error() != QAudio::NoError) {
        Log::warning(lcQtCaptureSource(),
                     QStringLiteral("Microphone stream stopped with error %1").arg(int(m_source->error())));
        fail(int(m_source->error()));
    }
}

void QtCaptureSource::checkDelivery()
{
    if (m_delivered || !m_source) {
        m_delivered = false;
        return;
    }
    Log::warning(lcQtCaptureSource(),
                 QStringLiteral("Microphone stream delivered no sound for %1 s").arg(kStallSeconds));
    fail(int(QAudio::IOError));
}

void QtCaptureSource::fail(int code)
{
    // Told once: the stream is left to whoever rebuilds it.
    if (m_deliveryCheck != 0)
        Scheduler::shared().cancel(m_deliveryCheck);
    m_deliveryCheck = 0;
    Q_EMIT failed(
        Error{QStringLiteral("QtCaptureSource"), code, tr("The microphone stream stopped unexpectedly.")});
}
