// A streamed local answer of 4,000 tokens written at 2,000 tokens per second by the fake model server, read
// by ModelInference on the main thread's event loop and delivered to onOutput there. Budgets: the answer
// keeps pace (its last delivery at most 100 ms after the last token was due) and Talvo's own work costs under
// 50 µs per token on the main thread, which also reads the program's output.
#include "defaults/UserDefaults.h"
#include "llm/ModelInference.h"
#include "llm/ModelServerCommand.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int tokens = 4000;
constexpr double tokensPerSecond = 2000;
constexpr double budgetUsPerToken = 50;
constexpr double budgetLagMs = 100;
const QByteArray tokenText = "tok "; // four characters a token

// Counts processor time of the calling thread alone, so waiting in the event loop, other threads
// and the fake server's process add nothing. Two readings can be subtracted only when both were
// taken on the same thread.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Listening on port 0 makes the system pick an unused port. The probe closes when it goes out of
// scope here, which leaves the port for the server to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One call of onOutput: its time on the clock started just before the run, and the tokens received
// up to then, not those added since the delivery before.
struct Delivery
{
    qint64 atNs;
    qsizetype tokens;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    UserDefaults::setShared(&defaults);
    AppPaths::setRoots({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("cache")),
                        dir.filePath(QStringLiteral("run"))});

    // The fake installed where Talvo looks for the model server, with its script beside it.
    QDir().mkpath(dir.filePath(QStringLiteral("share/Ollama")));
    const QString program = dir.filePath(QStringLiteral("share/Ollama/ollama-package"));
    if (!QFile::link(QStringLiteral(TALVO_FAKE_MODEL_SERVER), program)) {
        std::printf("bench_streamed_inference: the fake model server is missing\n");
        return 1;
    }
    QFile script(program + QStringLiteral(".json"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write(
        QJsonDocument(QJsonObject{{QStringLiteral("models"), QJsonArray{QStringLiteral("bench:latest")}},
                                  {QStringLiteral("run"),
                                   QJsonObject{{QStringLiteral("tokens"), tokens},
                                               {QStringLiteral("tokenText"), QString::fromLatin1(tokenText)},
                                               {QStringLiteral("tokensPerSecond"), tokensPerSecond}}}})
            .toJson());
    // Closing flushes the script to disk, which has to happen before the server process starts
    // below.
    script.close();

    ModelServerCommand command;
    command.setResourceDir(dir.filePath(QStringLiteral("share")));
    // The wait loop and ModelInference both get the port through this command, so it is set before
    // either uses it.
    command.setPort(freePort());
    QProcess serve;
    serve.setProgram(program);
    serve.setArguments({QStringLiteral("serve")});
    serve.setProcessEnvironment(
        command.baseEnvironment(dir.filePath(QStringLiteral("server-models")), program));
    // With its output discarded, the server leaves no pipes for the main thread to read while its
    // processor time is being measured.
    serve.setStandardOutputFile(QProcess::nullDevice());
    serve.setStandardErrorFile(QProcess::nullDevice());
    serve.start();
    QElapsedTimer waited;
    waited.start();
    // Ends at the first accepted connection, so the readings below begin with the server already
    // listening. Each try uses a new socket.
    for (;;) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, command.port());
        if (socket.waitForConnected(200))
            break;
        if (waited.elapsed() > 10000 || serve.state() == QProcess::NotRunning) {
            std::printf("bench_streamed_inference: the fake model server did not start\n");
            return 1;
        }
        QThread::msleep(20);
    }

    ModelInference inference(command, dir.filePath(QStringLiteral("models")));
    QElapsedTimer clock;
    clock.start();
    QList<Delivery> deliveries;
    // Room for one delivery per token, so that up to that number the list does not reallocate
    // inside the measured callback.
    deliveries.reserve(tokens);
    const qint64 mainCpuBefore = threadCpuNs();
    QFuture<ModelInference::Result> run = inference.runStreamingInference(
        QStringLiteral("bench"), QStringLiteral("Say something long."), 0.7, tokens, true,
        {QStringLiteral("NAME"), QStringLiteral("bench:latest")}, [&](const QString& text) {
            // The text is the whole answer so far, so its length gives the running count: 400
            // characters are 100 tokens. The last delivery must therefore reach the full 4,000.
            deliveries.append({clock.nsecsElapsed(), text.size() / tokenText.size()});
        });
    run.then(&app, [&app](const ModelInference::Result&) { app.quit(); });
    // quit() has no effect before exec() has begun, so entering the loop after the run had already
    // finished could wait forever.
    if (!run.isFinished())
        app.exec();
    // A cancelled future finishes without a result, and result() may be called only when there is
    // one.
    if (!run.isFinished() || run.resultCount() == 0) {
        std::printf("bench_streamed_inference: the run did not end\n");
        return 1;
    }
    const ModelInference::Result result = run.result();
    // Read before the server is stopped, so that ending it is not charged to the tokens.
    const qint64 mainCpuNs = threadCpuNs() - mainCpuBefore;
    serve.terminate();
    serve.waitForFinished(5000);

    // Besides checking the answer, this guarantees the first() and last() calls below a list that
    // is not empty.
    if (result.outcome != ModelInference::Result::Outcome::Completed || deliveries.isEmpty() ||
        deliveries.last().tokens != tokens) {
        std::printf("bench_streamed_inference: the answer did not arrive whole (%lld of %d tokens)\n",
                    deliveries.isEmpty() ? 0LL : static_cast<long long>(deliveries.last().tokens), tokens);
        return 1;
    }

    // When the first token was written, as the earliest moment every delivery is consistent with.
    const double nsPerToken = 1e9 / tokensPerSecond;
    // Token n is due n - 1 intervals of 0.5 ms after the first, and cannot arrive before it is
    // written. A delivery of 100 tokens at 60 ms thus puts the first write at 10.5 ms or earlier;
    // the smallest such value is kept.
    qint64 firstWriteNs = deliveries.first().atNs;
    for (const Delivery& d : std::as_const(deliveries))
        firstWriteNs = std::min(firstWriteNs, d.atNs - qint64(double(d.tokens - 1) * nsPerToken));
    double worstLagMs = 0;
    for (const Delivery& d : std::as_const(deliveries)) {
        // The 1 stands for the first token, due at time zero, and the cap for the end of the
        // answer. At 20 ms 41 tokens are due; a delivery holding 31 lags by 10 tokens, or 5 ms.
        const double due = std::min<double>(tokens, double(d.atNs - firstWriteNs) / nsPerToken + 1);
        worstLagMs = std::max(worstLagMs, (due - double(d.tokens)) * nsPerToken / 1e6);
    }
    // The last token is due 1,999.5 ms after the first, so a final delivery at 2,030 ms is 30.5 ms
    // late.
    const double lastLagMs =
        double(deliveries.last().atNs - (firstWriteNs + qint64(double(tokens - 1) * nsPerToken))) / 1e6;
    const double mainUs = double(mainCpuNs) / 1000.0 / tokens;
    // Can come out slightly above the offered rate, because 4,000 tokens span only 3,999
    // intervals.
    const double achieved = double(tokens) / (double(deliveries.last().atNs - firstWriteNs) / 1e9);

    std::printf(
        "bench_streamed_inference: %d tokens at %.0f/s offered, %.0f/s delivered in %lld deliveries\n",
        tokens, tokensPerSecond, achieved, static_cast<long long>(deliveries.size()));
    std::printf("  last delivery %.1f ms after the last token was due (budget %.0f ms); worst lag %.1f ms\n",
                lastLagMs, budgetLagMs, worstLagMs);
    std::printf("  per token: main thread, reading included, %.2f us (budget %.0f us)\n", mainUs,
                budgetUsPerToken);
    // The worst lag is printed but not judged; only the last delivery and the processor time
    // decide the exit code.
    const bool within = lastLagMs <= budgetLagMs && mainUs < budgetUsPerToken;
    std::printf("  %s\n", within ? "within budget" : "OVER BUDGET");
    return within ? 0 : 1;
}
