#pragma once

#include "ModelServerCommand.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

// Answers one prompt with a local model through the model server's command line (`run`). The prompt goes to
// the program on its standard input, never on the command line: one argument is limited to 128 KiB, free text
// could be read as options, and command lines are visible to every local user.
//
// Both operations block their thread (a worker, never the main thread) and report every outcome as text
// through `onOutput`; the result also says which outcome it was, so an error sentence is never taken for the
// model's answer. `onOutput` runs on the main thread, in order, except for the checks before the program
// starts, which answer on the calling thread.
class ModelInference
{
public:
    struct Result
    {
        enum class Outcome
        {
            Completed, // the program exited with status 0; `text` is its whole output (possibly empty)
            Cancelled, // the stop token was triggered; `text` is what had come so far
            TimedOut,  // the time limit passed; `text` is what had come so far
            Failed, // a check, the start or the program failed; `text` is the sentence or the partial output
        };

        Outcome outcome = Outcome::Failed;
        QString text;
        // The last text handed to onOutput: the answer, the partial answer, or one sentence saying what went
        // wrong.
        QString delivered;

        bool isAnswer() const { return outcome == Outcome::Completed; }
    };

    using OutputHandler = std::function<void(const QString& text)>;

    static constexpr double defaultTimeLimit = 120.0;

    // `modelsDir` is handed to the program as OLLAMA_MODELS (Talvo/models by default); it is never created.
    explicit ModelInference(ModelServerCommand command = {}, QString modelsDir = {});

    static ModelInference& shared();
    static void setShared(ModelInference* inference);

    QString modelDirectory() const { return m_modelsDir; }
    const ModelServerCommand& command() const { return m_command; }

    // Seconds on the Scheduler after which a streamed run is stopped.
    double timeLimit() const { return m_timeLimit; }
    void setTimeLimit(double seconds) { m_timeLimit = seconds; }

    // The answer grows through onOutput once it opens (a greeting or more than 50 characters), then the whole
    // text once more at the end. `temperature` and `maxTokens` are only logged: the command line has neither.
    Result runStreamingInference(const QString& model, const QString& prompt, double temperature,
                                 qint64 maxTokens, bool isServerRunning, const QStringList& downloadedModels,
                                 OutputHandler onOutput, std::stop_token stop = {});

    // A prompt naming an image file; every chunk is delivered. Bound by the same time limit and stop token.
    Result runInferenceWithImage(const QString& model, const QString& prompt, const QString& imagePath,
                                 double temperature, qint64 maxTokens, bool isServerRunning,
                                 const QStringList& downloadedModels, OutputHandler onOutput,
                                 std::stop_token stop = {});

    // The sentence for a failed run, from the error output: "Model file not found", "Unknown error", ...
    static QString failureReason(const QString& errorOutput);
    // Whether the accumulated output may be shown while it grows.
    static bool outputGateOpens(const QString& output);

private:
    ModelServerCommand m_command;
    QString m_modelsDir;
    double m_timeLimit = defaultTimeLimit;
};
