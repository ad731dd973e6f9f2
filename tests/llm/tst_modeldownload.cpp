/*
 * Drives ModelDownloader against a scripted fake of the model-server program and checks the
 * returned result, the fields published through change signals, and the commands the fake
 * recorded. One `serve` process lasts for the whole test case, while the scheduler, defaults, HTTP
 * fake and downloader are built anew for each test function or data row. A typical test sets the
 * script, attaches a Published record with connectWatch(), calls download() and compares the
 * record with the expected sequence. Script and probe route must be set before the download
 * starts, because both are consulted while it runs.
 */
#include "FakeModelServer.h"
#include "HttpFake.h"
#include "Settle.h"
#include "TestServices.h"
#include "defaults/UserDefaults.h"
#include "llm/CommandRun.h"
#include "llm/LLMError.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "scheduler/ManualScheduler.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

// Model downloads through the fake model-server program (`pull`, `create -f`, `list` against its running
// `serve`), with the connectivity probe answered by a loopback fake.
class ModelDownloadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeModelServer> fake;
    // init() publishes this and `defaults` as raw shared pointers, so each object has to stay
    // alive until cleanup() has set the shared pointer back to null.
    std::unique_ptr<ManualScheduler> scheduler;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<HttpFake> network;
    std::unique_ptr<ModelDownloader> downloader;
    QString clientModels;

    // What the published fields went through, in order.
    struct Published
    {
        // One entry per change signal, for the watched model alone; -1 records a signal that came
        // while the map had no entry for that name.
        QList<double> progress;
        QList<bool> downloading;
        QStringList messages;
    };

    // Attaches to the downloader that exists now, so a test that swaps the downloader must call
    // this afterwards. The slots write to `seen` by reference and stay connected until the
    // downloader is destroyed, so no signal may come after the test function has returned.
    void connectWatch(Published& seen, const QString& name)
    {
        connect(downloader.get(), &ModelDownloader::downloadProgressChanged, this,
                [this, &seen, name] { seen.progress << downloader->downloadProgress().value(name, -1); });
        connect(downloader.get(), &ModelDownloader::isDownloadingChanged, this,
                [this, &seen] { seen.downloading << downloader->isDownloading(); });
        connect(downloader.get(), &ModelDownloader::lastLogMessageChanged, this,
                [this, &seen] { seen.messages << downloader->lastLogMessage(); });
    }

    // Runs a download to its end and hands back the outcome, which has three forms: true, false
    // for a download that was tried and failed, or an error for one that was refused up front.
    Result<bool> download(const QString& name, bool serverRunning = true, const QStringList& installed = {})
    {
        return settle(downloader->downloadModel(name, serverRunning, installed));
    }

    void script(const QJsonObject& pull, const QJsonObject& create = {})
    {
        fake->setScript({{QStringLiteral("pull"), pull}, {QStringLiteral("create"), create}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The machine's own proxy settings would reach the model server's environment.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
            qunsetenv(name);
        fake = std::make_unique<FakeModelServer>(QStringLiteral("download"));
        QVERIFY(fake->startServe());
    }
    void cleanupTestCase() { fake.reset(); }

    void init()
    {
        const QString scratch =
            TestServices::scratchDir(QStringLiteral("download-") + QTest::currentTestFunction());
        scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(scheduler.get());
        defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(defaults.get());
        network = std::make_unique<HttpFake>();
        QVERIFY(network->start());
        network->route("GET", QStringLiteral("/zen"), HttpFake::Response::text("Keep it logically awesome."));
        clientModels = scratch + QStringLiteral("/client-models");
        downloader = std::make_unique<ModelDownloader>(fake->command(), clientModels,
                                                       network->url(QStringLiteral("/zen")));
        // The list after a command, as the server prints it.
        downloader->setLister([this, command = fake->command(), program = fake->program()] {
            auto* list = new CommandRun(program, {QStringLiteral("list")},
                                        command.baseEnvironment({}, program), downloader.get());
            // A failed `list` becomes an error with the exit code and error output, which keeps it
            // distinct from a successful but empty list.
            return list->start().then([](const CommandRun::Result& ran) -> Result<QStringList> {
                if (!ran.succeeded())
                    return makeError(QStringLiteral("test"), ran.exitCode, ran.standardError);
                return LLMManager::parseModelList(ran.standardOutput);
            });
        });
        // The `serve` process outlives a single test, so stored models and recorded runs are wiped
        // here; otherwise checks that no `pull` was run would see the previous test's commands.
        fake->setStoredModels({});
        fake->clearRuns();
        script({});
    }
    void cleanup()
    {
        downloader.reset();
        network.reset();
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    // Two rows include the header word "NAME", which must not disturb the match. A missing tag
    // equals `:latest` in both directions: "llama3" matches "llama3:latest" and "llama3:latest"
    // matches "llama3".
    void alreadyInstalled_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("installed");
        QTest::newRow("exact") << "phi3:mini" << QStringList{"NAME", "phi3:mini"};
        QTest::newRow("untagged name, listed with its tag")
            << "llama3" << QStringList{"NAME", "llama3:latest"};
        QTest::newRow("tagged name, listed without") << "llama3:latest" << QStringList{"llama3"};
    }
    void alreadyInstalled()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, installed);
        Published seen;
        connectWatch(seen, name);
        // A failing probe would turn a real download into an error, so a result of true shows that
        // the installed check comes before the network is touched.
        network->route("GET", QStringLiteral("/zen"), HttpFake::Response::text("down", 503));
        QCOMPARE(download(name, true, installed), Result<bool>(true));
        QCOMPARE(downloader->downloadProgress().value(name), 1.0);
        QCOMPARE(downloader->lastLogMessage(),
                 QStringLiteral("[Download] Model %1 is already downloaded").arg(name));
        QVERIFY(seen.downloading.isEmpty());
        QCOMPARE(network->requestCount(), 0);
        QVERIFY(fake->runs(QStringLiteral("pull")).isEmpty());
    }

    void refusedBeforeAnyCommand_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("serverRunning");
        QTest::addColumn<int>("probeStatus"); // 0: never answers, -1: nobody listens
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        const QString offline =
            QStringLiteral("[Download ERROR] Network connectivity check failed - cannot download model");
        QTest::newRow("no server") << "llama3" << false << 200 << int(LLMError::serverStartError)
                                   << QString();
        QTest::newRow("probe 404") << "llama3" << true << 404 << int(LLMError::modelDownloadError) << offline;
        QTest::newRow("probe 500") << "llama3" << true << 500 << int(LLMError::modelDownloadError) << offline;
        QTest::newRow("probe never answers")
            << "llama3" << true << 0 << int(LLMError::modelDownloadError) << offline;
        QTest::newRow("nobody listens")
            << "llama3" << true << -1 << int(LLMError::modelDownloadError) << offline;
        // A line break would add instructions to the Modelfile; a leading '-' reads as an option.
        QTest::newRow("name with a line break")
            << "m\nADAPTER /etc/passwd" << true << 200 << int(LLMError::modelDownloadError)
            << QStringLiteral("[Download ERROR] \"m\nADAPTER /etc/passwd\" is not a valid model name");
        QTest::newRow("name like an option")
            << "--insecure" << true << 200 << int(LLMError::modelDownloadError)
            << QStringLiteral("[Download ERROR] \"--insecure\" is not a valid model name");
    }
    void refusedBeforeAnyCommand()
    {
        QFETCH(QString, name);
        QFETCH(bool, serverRunning);
        QFETCH(int, probeStatus);
        QFETCH(int, error);
        QFETCH(QString, message);
        if (probeStatus == 0)
            network->route("GET", QStringLiteral("/zen"), HttpFake::Response::neverAnswer());
        else if (probeStatus > 0)
            network->route("GET", QStringLiteral("/zen"), HttpFake::Response::text("x", probeStatus));
        // A port without a listener refuses the connection, a different path from a server that
        // accepts and stays silent. The new downloader gets no lister, since the refusal comes
        // before anything would be listed.
        if (probeStatus < 0) {
            downloader = std::make_unique<ModelDownloader>(
                fake->command(), clientModels,
                QUrl(QStringLiteral("http://127.0.0.1:%1/zen").arg(FakeModelServer::freePort())));
        }
        Published seen;
        connectWatch(seen, name);

        QFuture<Result<bool>> future = downloader->downloadModel(name, serverRunning, {});
        if (probeStatus == 0) {
            // Waits until the request has arrived, so the clock is moved with the probe in flight.
            // The limit runs on the manual scheduler, so advance() ends it without a real wait.
            QVERIFY(network->waitForRequests(1));
            QVERIFY(!future.isFinished());
            scheduler->advance(5.0); // the probe's limit ends the wait
        }
        const Result<bool> result = settle(future);
        // An error is expected here, not the value false that modelfileFallback() gets when both
        // commands fail.
        QVERIFY(!result);
        QCOMPARE(llmErrorOf(result.error()), LLMError(error));
        QCOMPARE(downloader->lastLogMessage(), message);
        QVERIFY(seen.downloading.isEmpty()); // never became true
        QVERIFY(fake->runs(QStringLiteral("pull")).isEmpty());
        QVERIFY(fake->runs(QStringLiteral("create")).isEmpty());
        if (!serverRunning)
            QCOMPARE(network->requestCount(), 0);
    }

    // Follows one successful pull from the script to the published fields: percentages 10, 45 and
    // 100 become 0.10, 0.45 and 1.0, after a 0.0 set at the start.
    void pullPublishesProgress()
    {
        // The pacing spaces out the lines; if several arrived in one read, intermediate fractions
        // could be skipped and the exact sequence below would not hold.
        script({{QStringLiteral("progress"), QJsonArray{10, 45, 100}}, {QStringLiteral("paceUs"), 40000}});
        Published seen;
        connectWatch(seen, QStringLiteral("llama3"));
        QCOMPARE(download(QStringLiteral("llama3")), Result<bool>(true));

        // Each percentage line arrives on its own; the published fraction follows them.
        QCOMPARE(seen.progress, (QList<double>{0.0, 0.10, 0.45, 1.0}));
        QCOMPARE(seen.downloading, (QList<bool>{true, false}));
        QCOMPARE(seen.messages.first(), QStringLiteral("[Download] Starting download for llama3..."));
        QVERIFY(seen.messages.contains(
            QStringLiteral("[Download] pulling 8eeb52dfb3bb... 45% ▕████████▏ 4.7 GB\n")));
        QCOMPARE(downloader->lastLogMessage(), QStringLiteral("[Download] Successfully downloaded llama3"));
        // The request had no tag, yet the store holds "llama3:latest"; the check after the pull
        // must treat both as the same model to return true.
        QCOMPARE(fake->storedModels(), QStringList{QStringLiteral("llama3:latest")});

        const QList<QJsonObject> pulls = fake->runs(QStringLiteral("pull"));
        QCOMPARE(pulls.size(), 1);
        QCOMPARE(pulls[0].value(QLatin1String("args")).toArray(),
                 (QJsonArray{QStringLiteral("pull"), QStringLiteral("--"), QStringLiteral("llama3")}));
        const QJsonObject environment = pulls[0].value(QLatin1String("env")).toObject();
        // QJsonObject returns its keys sorted, capitals before lower case, so the expected list
        // follows that order. The comparison is exact: a variable added to the command's
        // environment must be added here too.
        QCOMPARE(environment.keys(),
                 (QStringList{"HOME", "LD_LIBRARY_PATH", "LSBackgroundOnly", "LSUIElement", "OLLAMA_DEBUG",
                              "OLLAMA_HOST", "OLLAMA_MODELS", "OLLAMA_NO_MENUBAR", "PATH", "TMPDIR",
                              "http_proxy", "https_proxy", "no_proxy"}));
        QCOMPARE(environment.value(QLatin1String("OLLAMA_MODELS")).toString(), clientModels);
        QVERIFY(fake->runs(QStringLiteral("create")).isEmpty());
    }

    void theSessionsProxyReachesTheModelServer_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::newRow("lower case") << "https_proxy";
        QTest::newRow("upper case") << "HTTPS_PROXY";
    }
    void theSessionsProxyReachesTheModelServer()
    {
        QFETCH(QString, variable);
        const QByteArray name = variable.toLatin1();
        const QByteArray saved = qgetenv(name);
        const QByteArray savedDirect = qgetenv("no_proxy");
        qputenv(name, "http://proxy.example:3128");
        qputenv("no_proxy", ".corp.example");
        // QCOMPARE returns from the function on failure, so a guard puts the old values back, not
        // code at the end.
        auto restore = qScopeGuard([&] {
            for (const auto& [key, value] :
                 {std::pair{name, saved}, std::pair{QByteArray("no_proxy"), savedDirect}}) {
                if (value.isNull())
                    qunsetenv(key.constData());
                else
                    qputenv(key.constData(), value);
            }
        });
        const ModelServerCommand command = fake->command();
        for (const QProcessEnvironment& environment :
             {command.baseEnvironment(clientModels, fake->program()),
              command.downloadEnvironment(clientModels, fake->program())}) {
            QCOMPARE(environment.value(variable), QStringLiteral("http://proxy.example:3128"));
            QCOMPARE(environment.value(QStringLiteral("no_proxy")),
                     QStringLiteral(".corp.example,127.0.0.1,localhost"));
        }
    }

    void modelfileFallback_data()
    {
        QTest::addColumn<int>("createExit");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("message");
        QTest::newRow("create succeeds")
            << 0 << true << 1.0
            << QStringLiteral("[Download] Successfully downloaded m:7b using Modelfile approach");
        QTest::newRow("create fails")
            << 1 << false << 0.0
            << QStringLiteral("[Download ERROR] Failed to download m:7b - both approaches failed");
    }
    // `pull` fails in both rows, which makes the downloader write a Modelfile and try `create`;
    // the exit code of that second command decides the result.
    void modelfileFallback()
    {
        QFETCH(int, createExit);
        QFETCH(bool, installed);
        QFETCH(double, progress);
        QFETCH(QString, message);
        script(
            {{QStringLiteral("exitCode"), 1},
             {QStringLiteral("stderr"), QStringLiteral("Error: pull model manifest: file does not exist\n")}},
            {{QStringLiteral("exitCode"), createExit},
             {QStringLiteral("stderr"), createExit ? QStringLiteral("Error: no base model\n") : QString()}});
        Published seen;
        connectWatch(seen, QStringLiteral("m:7b"));
        QCOMPARE(download(QStringLiteral("m:7b")), Result<bool>(installed));
        QCOMPARE(downloader->lastLogMessage(), message);
        QCOMPARE(downloader->downloadProgress().value(QStringLiteral("m:7b")), progress);
        QVERIFY(seen.messages.contains(
            QStringLiteral("[Download ERROR] Error: pull model manifest: file does not exist\n")));
        // One pair for two commands: the flag stays true while `create` takes over from `pull`.
        QCOMPARE(seen.downloading, (QList<bool>{true, false}));

        const QList<QJsonObject> creates = fake->runs(QStringLiteral("create"));
        QCOMPARE(creates.size(), 1);
        // One line naming the model as its base, with no line break after it.
        QCOMPARE(creates[0].value(QLatin1String("modelfile")).toString(), QStringLiteral("FROM m:7b"));
        const QStringList args = creates[0].value(QLatin1String("args")).toVariant().toStringList();
        QVERIFY(args.contains(QStringLiteral("-f")));
        QCOMPARE(args.last(), QStringLiteral("m:7b"));
        // The path is the argument that follows `-f`; the contains() check above rules out an
        // indexOf() of -1, which would pick the first argument.
        const QString modelfile = args.value(args.indexOf(QStringLiteral("-f")) + 1);
        QCOMPARE(QFileInfo(modelfile).fileName(), QStringLiteral("Modelfile"));
        // The folder was private to this user while it existed, and is gone whatever the outcome.
        QVERIFY(!QFileInfo::exists(QFileInfo(modelfile).absolutePath()));
        QCOMPARE(fake->storedModels().contains(QStringLiteral("m:7b")), installed);
    }

    // A successful exit is not enough: the downloader asks for the list again and returns false
    // when the model is missing from it.
    void successThatTheListDoesNotConfirm()
    {
        script({{QStringLiteral("forget"), true}}); // `pull` says success but keeps nothing
        QCOMPARE(download(QStringLiteral("llama3")), Result<bool>(false));
        QCOMPARE(downloader->lastLogMessage(),
                 QStringLiteral(
                     "[Download WARNING] Download reported success but verification failed for llama3"));
        // Progress reached the end before the check failed and is left there, so 1.0 alone does
        // not prove that the model is installed.
        QCOMPARE(downloader->downloadProgress().value(QStringLiteral("llama3")), 1.0);
        QVERIFY(!downloader->isDownloading());
    }

    void programMissing()
    {
        // Moving the program away and narrowing PATH to the fake's folder keeps a copy installed
        // elsewhere on the machine's PATH from being found in its place.
        QFile::rename(fake->program(), fake->program() + QStringLiteral(".away"));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(fake->root()));
        const Result<bool> result = download(QStringLiteral("llama3"));
        // PATH and the program are restored before the checks, because a failing check returns at
        // once and would leave them changed for whatever runs next.
        qputenv("PATH", path);
        QFile::rename(fake->program() + QStringLiteral(".away"), fake->program());
        // The last message comes from the Modelfile attempt, so a program that cannot be found
        // still passes through the fallback before the download is given up.
        QCOMPARE(result, Result<bool>(false));
        QCOMPARE(downloader->lastLogMessage(),
                 QStringLiteral("[Download ERROR] Modelfile approach failed: ") +
                     llmErrorMessage(LLMError::ollamaBinaryNotFound));
        QCOMPARE(downloader->downloadProgress().value(QStringLiteral("llama3")), 0.0);
        QVERIFY(!downloader->isDownloading());
    }
};

QTEST_GUILESS_MAIN(ModelDownloadTest)
#include "tst_modeldownload.moc"
