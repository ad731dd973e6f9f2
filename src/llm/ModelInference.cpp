/*
 * Runs a prompt through the model server's `run` command and turns the way the process ended into
 * a Result plus text for the caller's handler. Both operations take the same path: checkBeforeRun
 * rejects a request that cannot start, a CommandRun receives the prompt on standard input, its
 * output callback grows a shared string, and a continuation maps the ending to an outcome. They
 * differ in when growing output is shown: the text run holds it back until outputGateOpens agrees,
 * the image run shows it from the first chunk. The callbacks and continuations capture shared
 * state and copies rather than the ModelInference itself, so they do not depend on its members
 * while a run is under way.
 */
#include "ModelInference.h"
#include "Async.h"

#include "CommandRun.h"
#include "ModelNames.h"
#include "log/Log.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QThread>

TALVO_LOGGING_CATEGORY(lcModelInference, "ModelInference")

namespace {

// ModelInference is not a QObject and so has no tr() of its own. The context string is part of the
// lookup key: changing it would detach these sentences from their translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("ModelInference", text);
}

// Keeps the user's words out of the log unless verbose logging is on. The number is
// QString::size(), which counts UTF-16 units, so a single emoji can be logged as 2 characters.
QString promptForLog(const QString& prompt)
{
    return Log::verbose() ? prompt : QStringLiteral("<%1 characters>").arg(prompt.size());
}

} // namespace

// An empty modelsDir selects the models folder under the application data; the emptiness test runs
// before the move, so the argument is still intact when it is read. m_runs belongs to the thread
// that constructs this object, and both operations assert that they are called on that thread.
ModelInference::ModelInference(ModelServerCommand command, QString modelsDir)
    : m_command(std::move(command))
    , m_modelsDir(modelsDir.isEmpty() ? AppPaths::appData() + QStringLiteral("/models")
                                      : std::move(modelsDir))
    , m_runs(std::make_unique<QObject>())
{}

// The runs still going end with their programs.
ModelInference::~ModelInference() = default;

// Decides from the whole text so far, not from the newest chunk, so a phrase split over two chunks
// is still found. Empty output keeps the gate closed.
bool ModelInference::outputGateOpens(const QString& output)
{
    // Matched with case and anywhere in the text: "Oh, Hello" opens the gate at once, "hello" has
    // to wait for the length test.
    static const QLatin1String phrases[] = {QLatin1String("I'm here to help"), QLatin1String("Thank you for"),
                                            QLatin1String("Hello"), QLatin1String("Hi there")};
    for (const QLatin1String phrase : phrases) {
        if (output.contains(phrase))
            return true;
    }
    // Characters as a person counts them: an emoji or an accented letter is one, whatever its UTF-16 length.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, output);
    // Counting stops at 51, so a long output costs no more here than a short one. Exactly 50
    // characters end the loop with 50 and keep the gate closed; the 51st opens it.
    int characters = 0;
    while (graphemes.toNextBoundary() != -1 && characters <= 50)
        ++characters;
    return characters > 50;
}

// Tests run from specific to general and the first match wins: "connection refused: model not
// found" is reported as a refused connection. Matching is case-sensitive, and text that fits no
// phrase falls through to its first non-empty line.
QString ModelInference::failureReason(const QString& errorOutput)
{
    if (errorOutput.isEmpty())
        return tr("Unknown error");
    if (errorOutput.contains(QLatin1String("no such file or directory")))
        return tr("Model file not found");
    if (errorOutput.contains(QLatin1String("connection refused")))
        return tr("Connection to Ollama server refused");
    if (errorOutput.contains(QLatin1String("not found")))
        return tr("Model not found");
    if (errorOutput.contains(QLatin1String("out of memory")))
        return tr("Out of memory");
    for (const QString& line : errorOutput.split(u'\n')) {
        if (!line.isEmpty())
            return line;
    }
    // Reached when the error output holds nothing but line breaks.
    return tr("Unknown error");
}

namespace {

// Exactly one of the two matters: an empty `failure` means the run may start and `program` is set.
// Callers test `failure`, so each refusal must carry a non-empty sentence.
struct Prepared
{
    QString program;
    QString failure; // the sentence when the run cannot start
};

// Returns at the first check that fails, so the user sees one reason even if several apply. The
// order goes from the facts passed in to the ones that need the file system. `imagePath` is null
// for a text run, which skips the file check.
Prepared checkBeforeRun(const ModelServerCommand& command, const QString& model, bool isServerRunning,
                        const QStringList& downloadedModels, const QString* imagePath)
{
    if (!isServerRunning) {
        qCCritical(lcModelInference) << "Cannot run inference - server is not running";
        return {{}, tr("Error: Server is not running")};
    }
    // Checked before the name is compared with the list or reaches an argument list. The log line
    // leaves the rejected name out, while the returned sentence quotes it.
    if (!ModelNames::isValid(model)) {
        qCCritical(lcModelInference).noquote() << "Refusing a model name that is not a valid name";
        return {{}, tr("Error: \"%1\" is not a valid model name").arg(model)};
    }
    if (!ModelNames::contains(downloadedModels, model)) {
        qCCritical(lcModelInference).noquote() << QStringLiteral("Model %1 is not downloaded").arg(model);
        return {{}, tr("Error: Model %1 is not downloaded").arg(model)};
    }
    // isFile() is false for a missing path and for a directory alike, so both give the same
    // sentence.
    if (imagePath && !QFileInfo(*imagePath).isFile()) {
        qCCritical(lcModelInference).noquote()
            << QStringLiteral("Image file does not exist at path: %1").arg(*imagePath);
        return {{}, tr("Error: Image file not found at %1").arg(*imagePath)};
    }
    const std::optional<QString> program = command.locate();
    if (!program) {
        qCCritical(lcModelInference) << "Ollama binary not found for inference";
        return {{}, tr("Error: Ollama binary not found")};
    }
    return {*program, {}};
}

// Calls the handler synchronously, before the caller has received the future. A handler must
// therefore not rely on anything the caller sets up after the call returns.
QFuture<ModelInference::Result> failed(const QString& sentence, const ModelInference::OutputHandler& onOutput)
{
    if (onOutput)
        onOutput(sentence);
    return QtFuture::makeReadyFuture(
        ModelInference::Result{ModelInference::Result::Outcome::Failed, sentence, sentence});
}

} // namespace

QFuture<ModelInference::Result> ModelInference::runStreamingInference(
    const QString& model, const QString& prompt, double temperature, qint64 maxTokens, bool isServerRunning,
    const QStringList& downloadedModels, OutputHandler onOutput, std::stop_token stop)
{
    Q_ASSERT(QThread::currentThread() == m_runs->thread());
    qCInfo(lcModelInference).noquote()
        << QStringLiteral(
               "Running streaming inference with model: %1, prompt: %2, temperature: %3, maxTokens: %4")
               .arg(model, promptForLog(prompt))
               .arg(temperature, 0, 'f', 6)
               .arg(maxTokens);
    const Prepared prepared = checkBeforeRun(m_command, model, isServerRunning, downloadedModels, nullptr);
    if (!prepared.failure.isEmpty())
        return failed(prepared.failure, onOutput);

    // The "--" ends option parsing, so the model name after it is taken as a plain argument even
    // if it starts with a dash.
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("--"), model};
    const QProcessEnvironment environment = m_command.baseEnvironment(m_modelsDir, prepared.program);
    qCInfo(lcModelInference).noquote() << "Starting streaming inference process with arguments:" << arguments;
    qCInfo(lcModelInference).noquote()
        << QStringLiteral("Environment: OLLAMA_HOST=%1")
               .arg(environment.value(QStringLiteral("OLLAMA_HOST"), QStringLiteral("not set")));

    // Read once: a token arrives every fraction of a millisecond, and the setting is a file lookup.
    const bool verbose = Log::verbose();
    // A latch shared by the output callback and the continuation, both of which outlive this
    // function. Once true it stays true, so text that has begun to show does not disappear again.
    auto started = std::make_shared<bool>(false);
    auto* command = new CommandRun(prepared.program, arguments, environment, m_runs.get());
    command->setStandardInput(prompt.toUtf8());
    command->setTimeLimit(m_timeLimit);
    command->setStopToken(stop);
    auto output = std::make_shared<QString>();
    // The handler receives the accumulated text, not the chunk, so a receiver replaces what it
    // shows instead of appending. With chunks "Hel" and "lo", the first is held back and the
    // second delivers "Hello".
    command->onStandardOutput([verbose, started, output, onOutput](const QString& chunk) {
        if (verbose)
            Log::console(lcModelInference(), QStringLiteral("Inference output: ") + chunk);
        *output += chunk;
        // Testing the latch first avoids searching the growing text again for every later chunk.
        if (!*started && outputGateOpens(*output))
            *started = true;
        if (*started && onOutput)
            onOutput(*output);
    });
    // Only echoed to the console here; the failure sentence is built later from the error output
    // collected in the run's result.
    command->onStandardError([verbose](const QString& chunk) {
        if (verbose)
            Log::console(lcModelInference(), QStringLiteral("Inference error: ") + chunk);
    });
    // Copied so that the timeout sentence names the limit this run was started with, even if
    // setTimeLimit is called while it is going.
    const double limit = m_timeLimit;
    return Async::then(
        command->start(), m_runs.get(), [started, onOutput, limit](const CommandRun::Result& ran) {
            // Handled apart from the switch because no program ran: there is neither output nor an
            // exit code to judge.
            if (ran.ending == CommandRun::Result::Ending::FailedToStart) {
                qCCritical(lcModelInference).noquote()
                    << "Failed to start inference process:" << ran.errorString;
                const QString sentence =
                    tr("Error: Failed to start inference process: %1").arg(ran.errorString);
                if (onOutput)
                    onOutput(sentence);
                return Result{Result::Outcome::Failed, sentence, sentence};
            }
            const QString output = ran.standardOutput;
            // Partial output replaces an error sentence only if it passes the same gate as
            // streaming. A run cancelled after "The sky is" delivers the interruption sentence,
            // while `text` still holds those 10 characters.
            const bool usablePartial = (*started || outputGateOpens(output)) && !output.isEmpty();
            Result result;
            result.text = output;
            switch (ran.ending) {
            case CommandRun::Result::Ending::Cancelled:
                qCInfo(lcModelInference) << "Inference task was cancelled";
                result.outcome = Result::Outcome::Cancelled;
                if (usablePartial)
                    qCInfo(lcModelInference) << "Returning partial response despite cancellation";
                result.delivered =
                    usablePartial ? output : tr("The model was interrupted. Please try again.");
                break;
            case CommandRun::Result::Ending::TimedOut:
                qCCritical(lcModelInference).noquote()
                    << QStringLiteral("Inference timed out after %1 seconds").arg(limit);
                result.outcome = Result::Outcome::TimedOut;
                if (usablePartial)
                    qCInfo(lcModelInference) << "Returning partial response despite timeout";
                result.delivered =
                    usablePartial
                        ? output
                        : tr("Error: Inference timed out after %1 seconds. Please try again.").arg(limit);
                break;
            // Endings not named above are judged by the exit code.
            default:
                if (ran.exitCode == 0) {
                    qCInfo(lcModelInference) << "Inference completed successfully";
                    result.outcome = Result::Outcome::Completed;
                    // No gate applies to a completed answer. A short one such as "Yes." was never
                    // streamed, so the call after the switch is the first time the handler sees
                    // it.
                    result.delivered = output;
                } else {
                    qCCritical(lcModelInference).noquote()
                        << QStringLiteral("Inference failed with status: %1").arg(ran.exitCode);
                    result.outcome = Result::Outcome::Failed;
                    if (usablePartial)
                        qCInfo(lcModelInference) << "Returning partial response despite error status";
                    // With no usable output, an error output containing "out of memory" and status
                    // 1 become "Error: Out of memory (status: 1)". `text` keeps the raw output
                    // either way.
                    result.delivered = usablePartial ? output
                                                     : tr("Error: %1 (status: %2)")
                                                           .arg(failureReason(ran.standardError))
                                                           .arg(ran.exitCode);
                }
                break;
            }
            // Runs for every ending that reaches the switch, so the handler's last text equals
            // `delivered`. After a streamed answer this repeats the text already shown.
            if (onOutput)
                onOutput(result.delivered);
            return result;
        });
}

// Follows the text run's path with three differences: the image file must exist, there is no gate,
// and a non-zero exit discards partial output in favour of a sentence.
QFuture<ModelInference::Result>
ModelInference::runInferenceWithImage(const QString& model, const QString& prompt, const QString& imagePath,
                                      double temperature, qint64 maxTokens, bool isServerRunning,
                                      const QStringList& downloadedModels, OutputHandler onOutput,
                                      std::stop_token stop)
{
    Q_ASSERT(QThread::currentThread() == m_runs->thread());
    qCInfo(lcModelInference).noquote()
        << QStringLiteral(
               "Running inference with model: %1, prompt: %2, image: %3, temperature: %4, maxTokens: %5")
               .arg(model, promptForLog(prompt), imagePath)
               .arg(temperature, 0, 'f', 6)
               .arg(maxTokens);
    const Prepared prepared = checkBeforeRun(m_command, model, isServerRunning, downloadedModels, &imagePath);
    if (!prepared.failure.isEmpty())
        return failed(prepared.failure, onOutput);
    qCInfo(lcModelInference).noquote() << "Found Ollama binary at:" << prepared.program;

    // The image is named inside the prompt text, not as an argument. "What is this?" with
    // /tmp/cat.png becomes "What is this?", a blank line, then "Image: /tmp/cat.png". The explicit
    // QString gives both branches one type even where + yields a string builder expression.
    const QString visionPrompt = prompt.isEmpty()
                                     ? QString(QStringLiteral("Describe this image: ") + imagePath)
                                     : QString(prompt + QStringLiteral("\n\nImage: ") + imagePath);
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("--"), model};
    Log::userContent(lcModelInference(), QStringLiteral("Vision prompt: ") + visionPrompt);
    qCInfo(lcModelInference) << "Starting inference process with image";

    // Read once: a token arrives every fraction of a millisecond, and the setting is a file lookup.
    const bool verbose = Log::verbose();
    auto* command = new CommandRun(prepared.program, arguments,
                                   m_command.baseEnvironment(m_modelsDir, prepared.program), m_runs.get());
    command->setStandardInput(visionPrompt.toUtf8());
    command->setTimeLimit(m_timeLimit);
    command->setStopToken(stop);
    auto output = std::make_shared<QString>();
    command->onStandardOutput([verbose, output, onOutput](const QString& chunk) {
        if (verbose)
            Log::console(lcModelInference(), QStringLiteral("Inference output: ") + chunk);
        *output += chunk;
        if (onOutput)
            onOutput(*output);
    });
    command->onStandardError([verbose](const QString& chunk) {
        if (verbose)
            Log::console(lcModelInference(), QStringLiteral("Inference error: ") + chunk);
    });
    const double limit = m_timeLimit;
    return Async::then(command->start(), m_runs.get(), [onOutput, limit](const CommandRun::Result& ran) {
        // Pairs the final handler call with the return value, so a branch that returns through it
        // cannot forget to report. Capturing by reference is fine because it is only called inside
        // this continuation.
        const auto deliver = [&](Result result) {
            if (onOutput)
                onOutput(result.delivered);
            return result;
        };
        if (ran.ending == CommandRun::Result::Ending::FailedToStart) {
            qCCritical(lcModelInference).noquote() << "Failed to start inference process:" << ran.errorString;
            const QString sentence = tr("Error: %1").arg(ran.errorString);
            return deliver({Result::Outcome::Failed, sentence, sentence});
        }
        const QString output = ran.standardOutput;
        Result result;
        result.text = output;
        if (ran.ending == CommandRun::Result::Ending::Cancelled) {
            result.outcome = Result::Outcome::Cancelled;
            // With no gate, a single character of output is enough to be delivered in place of the
            // sentence, since it has already been shown.
            result.delivered = output.isEmpty() ? tr("The model was interrupted. Please try again.") : output;
            return deliver(result);
        }
        if (ran.ending == CommandRun::Result::Ending::TimedOut) {
            result.outcome = Result::Outcome::TimedOut;
            result.delivered =
                output.isEmpty()
                    ? tr("Error: Inference timed out after %1 seconds. Please try again.").arg(limit)
                    : output;
            return deliver(result);
        }
        if (ran.exitCode == 0) {
            qCInfo(lcModelInference) << "Inference with image completed successfully";
            result.outcome = Result::Outcome::Completed;
            if (output.isEmpty()) {
                result.text = tr("The model was unable to process the image.");
                result.delivered = result.text;
                return deliver(result);
            }
            // Returned without `deliver`: the output callback has already handed over the full
            // text with the last chunk, and another call would only repeat it.
            result.delivered = output;
            return result;
        }
        qCCritical(lcModelInference).noquote()
            << QStringLiteral("Inference with image failed with status: %1").arg(ran.exitCode);
        QString sentence;
        // The first match wins here too, with wording suited to images: "not support" covers both
        // "does not support" and "not supported". Other errors are reduced to their first line, so
        // "bad input\ndetails" gives "Error: bad input".
        const QString errors = ran.standardError;
        if (!errors.isEmpty()) {
            Log::userContent(lcModelInference(), QStringLiteral("Error output: ") + errors);
            QString reason;
            if (errors.contains(QLatin1String("no such file")))
                reason = tr("Image file not found");
            else if (errors.contains(QLatin1String("not support")) ||
                     errors.contains(QLatin1String("unsupported")))
                reason = tr("This model doesn't support image processing");
            else
                reason = errors.split(u'\n').value(0, tr("Failed to process image"));
            sentence = tr("Error: %1").arg(reason);
        } else {
            sentence = tr("Error: Inference failed with status %1").arg(ran.exitCode);
        }
        // The sentence replaces the output in both fields, and delivering it overwrites any
        // partial text the handler was showing.
        result.outcome = Result::Outcome::Failed;
        result.text = sentence;
        result.delivered = sentence;
        return deliver(result);
    });
}
