#include "speech/PocketSphinxDecoder.h"

#include "LibraryFunctions.h"
#include "log/Log.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QThread>

#include <pocketsphinx.h>

TALVO_LOGGING_CATEGORY(lcPocketSphinxDecoder, "PocketSphinxDecoder");

namespace {

// Longest utterance before it is ended anyway, so a speaker who never pauses does not grow the search.
constexpr qint64 maxUtteranceSamples = 30 * 16000;

#define TALVO_STRINGIFY_(x) #x
#define TALVO_STRINGIFY(x) TALVO_STRINGIFY_(x)

// The recogniser's library, loaded on the decoder thread when a model is first loaded: it brings BLAS, LAPACK
// and the Fortran runtime with it, which a start that only shows a window need not map.
struct PocketSphinxLibrary
{
    decltype(&cmd_ln_init) cmdLnInit = nullptr;
    decltype(&cmd_ln_free_r) cmdLnFree = nullptr;
    decltype(&ps_args) args = nullptr;
    decltype(&ps_init) init = nullptr;
    decltype(&ps_free) free = nullptr;
    decltype(&ps_start_utt) startUtt = nullptr;
    decltype(&ps_end_utt) endUtt = nullptr;
    decltype(&ps_process_raw) processRaw = nullptr;
    decltype(&ps_get_in_speech) getInSpeech = nullptr;
    decltype(&ps_get_hyp) getHyp = nullptr;
    // Why it could not be used; empty once every function is found.
    QString problem;

    static const PocketSphinxLibrary& shared()
    {
        static const PocketSphinxLibrary library = load();
        return library;
    }

private:
    static PocketSphinxLibrary load()
    {
        PocketSphinxLibrary library;
        LibraryFunctions file(QStringLiteral("pocketsphinx"), 3);
        file.find(library.cmdLnInit, "cmd_ln_init");
        file.find(library.cmdLnFree, "cmd_ln_free_r");
        file.find(library.args, "ps_args");
        file.find(library.init, "ps_init");
        file.find(library.free, "ps_free");
        file.find(library.startUtt, "ps_start_utt");
        file.find(library.endUtt, "ps_end_utt");
        file.find(library.processRaw, "ps_process_raw");
        file.find(library.getInSpeech, "ps_get_in_speech");
        file.find(library.getHyp, "ps_get_hyp");
        library.problem = file.problem();
        return library;
    }
};

} // namespace

// Lives on the decoder thread; everything here runs there.
class PocketSphinxWorker : public QObject
{
public:
    PocketSphinxWorker(PocketSphinxDecoder::Model model, std::atomic<qint64>* decodedSamples)
        : m_model(std::move(model))
        , m_decodedSamples(decodedSamples)
    {}

    ~PocketSphinxWorker() override
    {
        if (m_ps) {
            if (m_inUtterance)
                m_library->endUtt(m_ps);
            m_library->free(m_ps);
        }
        if (m_config)
            m_library->cmdLnFree(m_config);
    }

    // The words of a hypothesis and the number of the utterance it belongs to.
    using Deliver = std::function<void(int, const QStringList&)>;
    using Fail = std::function<void(const Error&)>;
    using Reached = std::function<void(qint64)>;

    int generation() const { return m_generation; }

    void begin(int generation, const Fail& fail)
    {
        m_generation = generation;
        if (!load(fail))
            return;
        endUtterance();
        startUtterance(fail);
    }

    // `reached` hears how far into the audio fed decoding has got, once this block is done and before its
    // results.
    void process(const QByteArray& pcm, const Reached& reached, const Deliver& deliver, const Fail& fail)
    {
        const size_t count = size_t(pcm.size() / 2);
        m_takenSamples += qint64(count);
        if (!m_ps || !m_inUtterance) {
            reached(m_takenSamples);
            return;
        }
        const auto* samples = reinterpret_cast<const int16*>(pcm.constData());
        const int searched = m_library->processRaw(m_ps, samples, count, FALSE, FALSE);
        reached(m_takenSamples);
        if (searched < 0) {
            fail(Error{QStringLiteral("PocketSphinxDecoder"), 3, QStringLiteral("Decoding failed")});
            endUtterance();
            return;
        }
        m_decodedSamples->fetch_add(qint64(count));
        m_utteranceSamples += qint64(count);
        const bool inSpeech = m_library->getInSpeech(m_ps) != 0;
        // The voice activity detector passes no frames to the search during silence; then the hypothesis,
        // whose backtrace grows with the utterance, cannot have changed.
        if (searched > 0) {
            int32 score = 0;
            const char* hyp = m_library->getHyp(m_ps, &score);
            const QString hypothesis = hyp ? QString::fromUtf8(hyp) : QString();
            if (hypothesis != m_lastHypothesis) {
                m_lastHypothesis = hypothesis;
                deliver(m_utterance, SpeechDecoder::wordsOf(hypothesis));
            }
        }
        // The utterance ends when the voice stops; the next one starts fresh.
        if ((m_wasInSpeech && !inSpeech) || m_utteranceSamples > maxUtteranceSamples) {
            endUtterance();
            startUtterance(fail);
        }
        m_wasInSpeech = inSpeech;
    }

    // Ends `utterance` if it is still the current one. When the voice stopped, this thread began a fresh
    // utterance on its own; audio queued behind the end of the phrase (the next phrase, when decoding
    // runs late) is already in that one, so it is kept.
    void restart(int utterance, const Fail& fail)
    {
        if (!m_ps || (m_inUtterance && m_utterance > utterance))
            return;
        endUtterance();
        startUtterance(fail);
    }

    void end() { endUtterance(); }

private:
    // A much narrower search than the model's defaults (at most 1,000 active HMMs a frame, the two best
    // Gaussians): speech detection needs words to appear, not the right words, and this keeps decoding
    // under a tenth of real time on one core.
    bool load(const Fail& fail)
    {
        if (m_ps)
            return true;
        m_library = &PocketSphinxLibrary::shared();
        if (!m_library->problem.isEmpty()) {
            fail(Error{QStringLiteral("PocketSphinxDecoder"), 1,
                       QStringLiteral("The speech recogniser's library could not be loaded: %1")
                           .arg(m_library->problem)});
            return false;
        }
        const QByteArray hmm = m_model.acousticModel.toLocal8Bit();
        const QByteArray lm = m_model.languageModel.toLocal8Bit();
        const QByteArray dict = m_model.dictionary.toLocal8Bit();
        const QByteArray jsgf = m_model.grammar.toLocal8Bit();
        // Only the first pass's partial hypotheses are read, so the passes that refine the final result at
        // the end of each utterance (flat lexicon, best path through the lattice) would be wasted work.
        if (m_model.grammar.isEmpty())
            m_config = m_library->cmdLnInit(nullptr, m_library->args(), TRUE, "-hmm", hmm.constData(), "-lm",
                                            lm.constData(), "-dict", dict.constData(), "-maxhmmpf", "1000",
                                            "-maxwpf", "5", "-topn", "2", "-fwdflat", "no", "-bestpath", "no",
                                            "-logfn", "/dev/null", nullptr);
        else
            m_config = m_library->cmdLnInit(nullptr, m_library->args(), TRUE, "-hmm", hmm.constData(),
                                            "-jsgf", jsgf.constData(), "-dict", dict.constData(), "-maxhmmpf",
                                            "1000", "-maxwpf", "5", "-topn", "2", "-bestpath", "no", "-logfn",
                                            "/dev/null", nullptr);
        if (m_config)
            m_ps = m_library->init(m_config);
        if (!m_ps) {
            fail(Error{
                QStringLiteral("PocketSphinxDecoder"), 1,
                QStringLiteral("The speech model in %1 could not be loaded").arg(m_model.acousticModel)});
            return false;
        }
        return true;
    }

    void startUtterance(const Fail& fail)
    {
        m_lastHypothesis.clear();
        m_wasInSpeech = false;
        m_utteranceSamples = 0;
        ++m_utterance;
        if (m_library->startUtt(m_ps) < 0) {
            fail(Error{QStringLiteral("PocketSphinxDecoder"), 2,
                       QStringLiteral("Could not start an utterance")});
            return;
        }
        m_inUtterance = true;
    }

    void endUtterance()
    {
        if (m_ps && m_inUtterance)
            m_library->endUtt(m_ps);
        m_inUtterance = false;
    }

    // Set by the first load, on the decoder thread.
    const PocketSphinxLibrary* m_library = nullptr;
    PocketSphinxDecoder::Model m_model;
    std::atomic<qint64>* m_decodedSamples;
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_ps = nullptr;
    bool m_inUtterance = false;
    bool m_wasInSpeech = false;
    qint64 m_utteranceSamples = 0;
    // Every sample handed to this worker, decoded or passed over.
    qint64 m_takenSamples = 0;
    QString m_lastHypothesis;
    int m_generation = 0;
    int m_utterance = 0;
};

PocketSphinxDecoder::Model PocketSphinxDecoder::defaultModel()
{
    const QString dir = QStringLiteral(TALVO_STRINGIFY(TALVO_POCKETSPHINX_MODELDIR) "/en-us");
    return Model{dir + QStringLiteral("/en-us"), dir + QStringLiteral("/en-us.lm.bin"),
                 dir + QStringLiteral("/cmudict-en-us.dict"), QString()};
}

bool PocketSphinxDecoder::isInstalled(const Model& model)
{
    const bool haveSearch =
        model.grammar.isEmpty() ? QFileInfo(model.languageModel).isFile() : QFileInfo(model.grammar).isFile();
    return QFileInfo(model.acousticModel).isDir() && QFileInfo(model.dictionary).isFile() && haveSearch;
}

PocketSphinxDecoder::PocketSphinxDecoder(Model model, QObject* parent)
    : SpeechDecoder(parent)
    , m_model(std::move(model))
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("PocketSphinx"));
    m_worker = new PocketSphinxWorker(m_model, &m_decodedSamples);
    m_worker->moveToThread(m_thread);
    // The worker (and the model it holds) goes with its thread, after the last queued block.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    ++m_generation;
    if (m_thread->isRunning() || m_thread->isFinished()) {
        m_thread->quit();
        m_thread->wait();
    } else {
        // Never started: nothing runs on its thread, and no end of the thread will delete the worker.
        delete m_worker;
    }
    delete m_thread;
}

void PocketSphinxDecoder::startThread()
{
    // With the first work handed to it, not with the decoder: the recogniser is made as the application
    // starts, and most starts dictate nothing before the window is up.
    if (!m_thread->isRunning() && !m_thread->isFinished())
        m_thread->start();
}

bool PocketSphinxDecoder::isAvailable() const
{
    return isInstalled(m_model);
}

void PocketSphinxDecoder::start()
{
    const int generation = ++m_generation;
    startThread();
    QPointer<PocketSphinxDecoder> self(this);
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, self, generation] {
            worker->begin(generation, [self, generation](const Error& e) {
                QMetaObject::invokeMethod(self, [self, generation, e] {
                    if (self)
                        self->deliverError(generation, e);
                });
            });
        },
        Qt::QueuedConnection);
}

void PocketSphinxDecoder::feed(const QByteArray& pcm)
{
    startThread();
    m_fedSamples += pcm.size() / 2;
    QPointer<PocketSphinxDecoder> self(this);
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, self, pcm] {
            // Results belong to the utterance that was current when the block was decoded; the main thread
            // drops those of utterances it has ended since.
            const int generation = worker->generation();
            worker->process(
                pcm,
                [self](qint64 samples) {
                    QMetaObject::invokeMethod(self, [self, samples] {
                        if (self)
                            self->reachSamples(samples);
                    });
                },
                [self, generation](int utterance, const QStringList& words) {
                    QMetaObject::invokeMethod(self, [self, generation, utterance, words] {
                        if (self)
                            self->deliver(generation, utterance, words);
                    });
                },
                [self, generation](const Error& e) {
                    QMetaObject::invokeMethod(self, [self, generation, e] {
                        if (self)
                            self->deliverError(generation, e);
                    });
                });
        },
        Qt::QueuedConnection);
}

void PocketSphinxDecoder::restartUtterance()
{
    // The utterance ended is the one whose words were heard last: the decoder thread may be decoding a
    // later one already, which holds the next phrase.
    m_endedUtterance = m_heardUtterance;
    startThread();
    QPointer<PocketSphinxDecoder> self(this);
    const int generation = m_generation.load();
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, self, generation, utterance = m_heardUtterance] {
            worker->restart(utterance, [self, generation](const Error& e) {
                QMetaObject::invokeMethod(self, [self, generation, e] {
                    if (self)
                        self->deliverError(generation, e);
                });
            });
        },
        Qt::QueuedConnection);
}

void PocketSphinxDecoder::stop()
{
    ++m_generation;
    // Nothing was begun: no thread is made only to end nothing (the recogniser stops its decoder as it
    // quits).
    if (!m_thread->isRunning() && !m_thread->isFinished())
        return;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->end(); }, Qt::QueuedConnection);
}

void PocketSphinxDecoder::waitUntilIdle()
{
    startThread();
    QSemaphore done;
    QMetaObject::invokeMethod(
        m_worker, [&done] { done.release(); }, Qt::QueuedConnection);
    done.acquire();
}

void PocketSphinxDecoder::reachSamples(qint64 samples)
{
    m_reachedSamples = samples;
    Q_EMIT reached(reachedSeconds());
}

void PocketSphinxDecoder::deliver(int generation, int utterance, const QStringList& words)
{
    if (generation != m_generation.load() || utterance <= m_endedUtterance)
        return;
    if (!words.isEmpty())
        m_heardUtterance = utterance;
    Q_EMIT partialResult(words);
}

void PocketSphinxDecoder::deliverError(int generation, const Error& error)
{
    if (generation != m_generation.load())
        return;
    Log::warning(lcPocketSphinxDecoder(), error.message);
    Q_EMIT failed(error);
}
