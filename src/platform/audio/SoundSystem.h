#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What Talvo asks of the sound system: whether there is a microphone, which inputs there are and when they
// change, and a stream from the default microphone. It is served by the sound module (`SoundModule`), which
// brings Qt's sound system and the sound server's client libraries with it; a start that needs no microphone
// does not load them. Only Qt Core and the standard library appear here, so that the module needs nothing
// of Talvo's own code.

// A stream from the default microphone, running until it is destroyed.
class MicrophoneStream
{
public:
    virtual ~MicrophoneStream() = default;

    // What arrived since the last read; it may end inside a sample.
    virtual QByteArray readAll() = 0;
    // False once the stream has stopped, whatever the reason.
    virtual bool isActive() const = 0;
};

// Follows the sound server's inputs until it is destroyed.
class SoundInputWatch
{
public:
    virtual ~SoundInputWatch() = default;
};

class SoundSystem
{
public:
    // How a stream tells its owner what happens; both are called on the thread that opened it.
    struct StreamEvents
    {
        std::function<void()> readable;
        // The stream stopped on its own; `code` is the sound system's error code, never 0.
        std::function<void(int code)> broke;
    };

    struct StreamFormat
    {
        int sampleRate = 0;
        int channelCount = 0;
        // Signed 16-bit samples; the buffer the sound system keeps, in bytes.
        int bufferBytes = 0;
    };

    // A stream that opened, or why none did: `noMicrophone`, or the sound system's error code (0 when it
    // gave none). `description` names the device tried, when there was one.
    struct Opened
    {
        std::unique_ptr<MicrophoneStream> stream;
        bool noMicrophone = false;
        int code = 0;
        QString description;
    };

    // How the watch reports, on the thread that made it: the capture sources' names (the default first),
    // after connecting and after each change; `unavailable` when there is no sound server or the connection
    // to it ended.
    struct InputEvents
    {
        std::function<void(const QStringList& sources)> changed;
        std::function<void()> unavailable;
    };

    virtual ~SoundSystem() = default;

    virtual bool hasMicrophone() = 0;
    // The ids of the current inputs, the default one first (listed twice then).
    virtual QStringList inputs() = 0;
    // Null when the sound server's client library could not even begin; `unavailable` may also come later.
    virtual std::unique_ptr<SoundInputWatch> watchInputs(InputEvents events) = 0;
    virtual Opened openMicrophone(const StreamFormat& format, StreamEvents events) = 0;
};

// The function the sound module exports to give its one `SoundSystem`. Its name carries the version of the
// classes above, raised with every change to them: the updater replaces the program alone, and a module
// left from another version must then fail to load rather than be called wrongly.
#define TALVO_SOUND_SYSTEM_ENTRY talvo_sound_system_1
using SoundSystemEntry = SoundSystem* (*)();
inline constexpr char soundSystemEntryName[] = QT_STRINGIFY(TALVO_SOUND_SYSTEM_ENTRY);
