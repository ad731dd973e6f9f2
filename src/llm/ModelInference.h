#pragma once

#include "ModelServerCommand.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stop_token>

// Answers one prompt with a local model through the model server's command line (`run`). The prompt goes to
// the program on its standard input, never on the command line: one argument is limited to 128 KiB, free text
// could be read as options, and command lines are visible to every local user.
//
// Both operations run on the main thread without blocking it: the program is read as it writes, and the
// future answers when it has ended. Every outcome is also reported as text through `onOutput` (on the main
// thread, in order); the result says which outcome it was, so an error sentence is never taken for the
// model's answer. A run still going when this object goes is ended with its program.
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
    ~ModelInference();

    QString modelDirectory() const { return m_modelsDir; }
    const ModelServerCommand& command() const { return m_command; }

    // Seconds on the Scheduler after which a streamed run is stopped.
    double timeLimit() const { return m_timeLimit; }
    void setTimeLimit(double seconds) { m_timeLimit = seconds; }

    // The answer grows through onOutput once it opens (a greeting or more than 50 characters), then the whole
    // text once more at the end. `temperature` and `maxTokens` are only logged: the command line has neither.
    QFuture<Result> runStreamingInference(const QString& model, const QString& prompt, double temperature,
                                          qint64 maxTokens, bool isServerRunning,
                                          const QStringList& downloadedModels, OutputHandler onOutput,
                                          std::stop_token stop = {});

    // A prompt naming an image file; every chunk is delivered. Bound by the same time limit and stop token.
    QFuture<Result> runInferenceWithImage(const QString& model, const QString& prompt,
                                          const QString& imagePath, double temperature, qint64 maxTokens,
                                          bool isServerRunning, const QStringList& downloadedModels,
                                          OutputHandler onOutput, std::stop_token stop = {});

    // The sentence for a failed run, from the error output: "Model file not found", "Unknown error", ...
    static QString failureReason(const QString& errorOutput);
    // Whether the accumulated output may be shown while it grows.
    static bool outputGateOpens(const QString& output);

private:
    ModelServerCommand m_command;
    QString m_modelsDir;
    double m_timeLimit = defaultTimeLimit;
    std::unique_ptr<QObject> m_runs; // owns the runs under way
};
