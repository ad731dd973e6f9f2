// The sound module: the sound system through the sound server's client library, libpulse (PipeWire's pulse
// server serves it too). Built as a library of its own that Talvo loads when it first needs the microphone.
// Every connection it makes ends in the order libpulse accepts, whatever state it is in.
#include "PulseConnection.h"
#include "PulseMicrophoneStream.h"
#include "PulseSourceWatcher.h"
#include "audio/SoundSystem.h"

namespace {

constexpr char kClientName[] = "Talvo";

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

class PulseSoundSystem : public SoundSystem
{
public:
    bool hasMicrophone() override
    {
        PulseConnection connection;
        return connection.connect(kClientName) && !connection.defaultSourceName().isEmpty();
    }

    QStringList inputs() override
    {
        PulseConnection connection;
        if (!connection.connect(kClientName))
            return {};
        QStringList ids;
        const QString preferred = connection.defaultSourceName();
        if (!preferred.isEmpty())
            ids << preferred;
        return ids + connection.sourceNames();
    }

    std::unique_ptr<SoundInputWatch> watchInputs(InputEvents events) override
    {
        auto watch = std::make_unique<PulseInputWatch>(std::move(events));
        if (!watch->start())
            return nullptr;
        return watch;
    }

    Opened openMicrophone(const StreamFormat& format, StreamEvents events) override
    {
        Opened opened;
        opened.stream = PulseMicrophoneStream::open(format, std::move(events), opened);
        return opened;
    }
};

} // namespace

extern "C" Q_DECL_EXPORT SoundSystem* TALVO_SOUND_SYSTEM_ENTRY()
{
    static PulseSoundSystem system;
    return &system;
}
