#pragma once

#include "speech/SpeechDecoder.h"

#include <QPointer>
#include <QString>

#include <atomic>

class QThread;
class PocketSphinxWorker;

// PocketSphinx's streaming decoder on a worker thread of its own. The model is loaded on that thread when the
// first utterance begins; audio is queued to it and partial hypotheses come back as queued calls.
class PocketSphinxDecoder : public SpeechDecoder
{
    Q_OBJECT

public:
    struct Model
    {
        QString acousticModel; // folder
        QString languageModel; // .lm.bin, used unless `grammar` is set
        QString dictionary;
        QString grammar; // optional JSGF grammar in place of the language model
    };

    static Model defaultModel();
    static bool isInstalled(const Model& model = defaultModel());

    explicit PocketSphinxDecoder(Model model = defaultModel(), QObject* parent = nullptr);
    ~PocketSphinxDecoder() override;

    bool isAvailable() const override;
    void start() override;
    void feed(const QByteArray& pcm) override;
    void restartUtterance() override;
    void stop() override;
    double fedSeconds() const override { return double(m_fedSamples) / 16000.0; }
    double reachedSeconds() const override { return double(m_reachedSamples) / 16000.0; }

    // Seconds of audio decoded and thread CPU seconds spent on them (for the benchmark).
    double decodedSeconds() const { return m_decodedSamples.load() / 16000.0; }
    // Waits until every queued block is decoded (benchmarks and tests only).
    void waitUntilIdle();

private:
    void startThread();
    void reachSamples(qint64 samples);
    void deliver(int generation, int utterance, const QStringList& words);
    void deliverError(int generation, const Error& error);

    Model m_model;
    QThread* m_thread = nullptr;
    PocketSphinxWorker* m_worker = nullptr;
    std::atomic<int> m_generation{0};
    // Utterances as numbered by the decoder thread: the last one that gave words, and the last one ended
    // here (its late results are dropped).
    int m_heardUtterance = 0;
    int m_endedUtterance = 0;
    std::atomic<qint64> m_decodedSamples{0};
    qint64 m_fedSamples = 0;
    qint64 m_reachedSamples = 0;
};
