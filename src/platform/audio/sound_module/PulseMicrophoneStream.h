#pragma once

#include "PulseConnection.h"
#include "audio/SoundSystem.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

struct pa_stream;

// A recording stream from the sound server's default source, on a connection of its own. libpulse's loop
// thread collects what arrives; the events reach the owner on the thread that opened the stream.
class PulseMicrophoneStream : public MicrophoneStream
{
public:
    // Qt's error codes of a stream, which the capture keeps using: an input/output error, and a stream that
    // could not be opened.
    static constexpr int kOpenError = 1;
    static constexpr int kIOError = 2;

    // Null, with `opened` telling why, when no stream could be opened.
    static std::unique_ptr<PulseMicrophoneStream> open(const SoundSystem::StreamFormat& format,
                                                       SoundSystem::StreamEvents events,
                                                       SoundSystem::Opened& opened);
    ~PulseMicrophoneStream() override;

    QByteArray readAll() override;
    bool isActive() const override;

private:
    PulseMicrophoneStream() = default;
    bool connect(const SoundSystem::StreamFormat& format, const QString& source);
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, size_t bytes, void* self);

    // Declared first, so that it ends last: the stream is gone from its loop by then.
    PulseConnection m_connection;
    pa_stream* m_stream = nullptr;
    SoundSystem::StreamEvents m_events;
    // Receives the events on the owner's thread; what is posted to it is dropped with it.
    QObject m_receiver;
    QMutex m_mutex;
    QByteArray m_arrived;
    std::atomic<bool> m_readablePosted{false};
    std::atomic<bool> m_active{false};
};
