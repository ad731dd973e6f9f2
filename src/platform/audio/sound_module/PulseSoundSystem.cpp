// The sound module: the sound system through Qt Multimedia and the sound server's client library. Built
// as a library of its own that Talvo loads when it first needs the microphone.
#include "PulseSourceWatcher.h"
#include "audio/SoundSystem.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QPointer>

namespace {

class QtMicrophoneStream : public MicrophoneStream
{
public:
    QtMicrophoneStream(QAudioSource* source, QIODevice* device, SoundSystem::StreamEvents events)
        : m_source(source)
        , m_device(device)
    {
        // The events go through a receiver of the stream's own, so none arrives once it is gone.
        QObject::connect(device, &QIODevice::readyRead, &m_receiver, std::move(events.readable));
        QObject::connect(m_source, &QAudioSource::stateChanged, &m_receiver,
                         [this, broke = std::move(events.broke)](QAudio::State state) {
                             if (state == QAudio::StoppedState && m_source->error() != QAudio::NoError)
                                 broke(int(m_source->error()));
                         });
    }

    ~QtMicrophoneStream() override
    {
        QObject::disconnect(m_source, nullptr, &m_receiver, nullptr);
        if (m_device)
            QObject::disconnect(m_device.data(), nullptr, &m_receiver, nullptr);
        m_source->stop();
        delete m_source;
    }

    QByteArray readAll() override { return m_device ? m_device->readAll() : QByteArray(); }

    bool isActive() const override { return m_device && m_source->state() != QAudio::StoppedState; }

private:
    QObject m_receiver;
    QAudioSource* m_source;
    QPointer<QIODevice> m_device;
};

class PulseInputWatch : public SoundInputWatch
{
public:
    explicit PulseInputWatch(SoundSystem::InputEvents events)
    {
        QObject::connect(&m_watcher, &PulseSourceWatcher::sourcesChanged, &m_watcher,
                         std::move(events.changed));
        QObject::connect(&m_watcher, &PulseSourceWatcher::unavailable, &m_watcher,
                         std::move(events.unavailable));
    }

    bool start() { return m_watcher.start(); }

private:
    PulseSourceWatcher m_watcher;
};

class QtSoundSystem : public SoundSystem
{
public:
    bool hasMicrophone() override { return !QMediaDevices::defaultAudioInput().isNull(); }

    QStringList inputs() override
    {
        QStringList ids;
        const QAudioDevice preferred = QMediaDevices::defaultAudioInput();
        if (!preferred.isNull())
            ids << QString::fromUtf8(preferred.id());
        const QList<QAudioDevice> devices = QMediaDevices::audioInputs();
        for (const QAudioDevice& device : devices)
            ids << QString::fromUtf8(device.id());
        return ids;
    }

    std::unique_ptr<SoundInputWatch> watchInputs(InputEvents events) override
    {
        auto watch = std::make_unique<PulseInputWatch>(std::move(events));
        if (!watch->start())
            return nullptr;
        return watch;
    }

    Opened openMicrophone(const StreamFormat& wanted, StreamEvents events) override
    {
        Opened opened;
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            opened.noMicrophone = true;
            return opened;
        }
        opened.description = device.description();

        QAudioFormat format;
        format.setSampleRate(wanted.sampleRate);
        format.setChannelCount(wanted.channelCount);
        format.setSampleFormat(QAudioFormat::Int16);
        auto* source = new QAudioSource(device, format);
        source->setBufferSize(wanted.bufferBytes);
        QIODevice* stream = source->start();
        if (!stream || source->error() != QAudio::NoError) {
            opened.code = int(source->error());
            delete source;
            return opened;
        }
        opened.stream = std::make_unique<QtMicrophoneStream>(source, stream, std::move(events));
        return opened;
    }
};

} // namespace

extern "C" Q_DECL_EXPORT SoundSystem* TALVO_SOUND_SYSTEM_ENTRY()
{
    static QtSoundSystem system;
    return &system;
}
