#pragma once

#include "chat/LocalInference.h"
#include "llm/ModelInference.h"

#include <QFuture>
#include <QHash>
#include <QObject>

#include <stop_token>

class LLMManager;

// The chat engine's one-shot local inference over the model server's `run` command, on the main thread. Each
// run asks the server manager whether the server runs and which models it has, then runs the command; a run
// is stopped through its own stop source. Only a completed run is an answer: a failure, a time-out or a stop
// reaches `done` as an Error, never as text that could be stored as the model's reply. `done` comes after
// every output of its run.
class LocalInferenceAdapter : public QObject, public LocalInference
{
    Q_OBJECT

public:
    static const QString errorDomain; // "ModelInference"
    enum ErrorCode
    {
        Failed = 1,
        TimedOut = 2,
        Cancelled = 3,
    };

    explicit LocalInferenceAdapter(LLMManager& manager, QObject* parent = nullptr);
    // Stops every run; none answers afterwards.
    ~LocalInferenceAdapter() override;

    RunId run(const LocalInferenceRequest& request, std::function<void(const QString&)> onOutput,
              std::function<void(Result<QString>)> done) override;
    void cancel(RunId run) override;

    // What a run's outcome means to the chat: the answer, or the failure to show.
    static Result<QString> outcome(const ModelInference::Result& result, double timeLimit);

private:
    struct Running
    {
        std::stop_source stop;
    };

    void finish(RunId id, const std::function<void(Result<QString>)>& done, const Result<QString>& result);

    LLMManager& m_manager;
    QHash<RunId, Running> m_runs;
    RunId m_lastId = 0;
};
