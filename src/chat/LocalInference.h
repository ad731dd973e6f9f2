#pragma once

#include "Error.h"

#include <QString>

#include <functional>
#include <optional>

struct LocalInferenceRequest
{
    QString modelName;
    QString prompt;
    // A private image file for a vision model; none for a text prompt.
    std::optional<QString> imagePath;
    double temperature = 0.7;
    int maxTokens = 0;
};

// One prompt answered by a local model (the language-model back ends implement it over the model server's
// command line, which also knows whether the server runs and which models are installed).
class LocalInference
{
public:
    using RunId = quint64;

    virtual ~LocalInference() = default;

    // Starts a run. `onOutput` receives the whole output so far each time it grows; `done` is called once
    // with the final text, or with the failure (server not running, model not installed, time-out ...). Both
    // may arrive on any thread.
    virtual RunId run(const LocalInferenceRequest& request, std::function<void(const QString&)> onOutput,
                      std::function<void(Result<QString>)> done) = 0;
    // Asks a run to stop; its `done` still follows.
    virtual void cancel(RunId run) = 0;
};
