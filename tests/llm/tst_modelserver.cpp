#include "FakeModelServer.h"
#include "HttpFake.h"
#include "LogCapture.h"
#include "Settle.h"
#include "TestServices.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "llm/LLMError.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

// The local model server manager against the fake model-server program: a real child process answering its
// readiness probe on a loopback port of its own. Waits of the start run on the manual scheduler.
class ModelServerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> scheduler;
    std::unique_ptr<UserDefaults> defaults;
    QString scratch;

    struct Stack
    {
        std::unique_ptr<ModelInference> inference;
        std::unique_ptr<ModelDownloader> downloader;
        std::unique_ptr<LLMManager> manager;
    };

    Stack makeStack(const FakeModelServer& fake, const QString& modelsDir = {})
    {
        Stack stack;
        stack.inference =
            std::make_unique<ModelInference>(fake.command(), fake.root() + QStringLiteral("/client-models"));
        stack.downloader =
            std::make_unique<ModelDownloader>(fake.command(), fake.root() + QStringLiteral("/client-models"));
        stack.manager =
            std::make_unique<LLMManager>(*stack.inference, *stack.downloader, fake.command(), modelsDir);
        return stack;
    }

    template <typename T>
    T answered(std::function<QFuture<T>()> fn)
    {
        return settle(fn());
    }

    // Moves virtual time through a start. Time stands still while the fake runs a command (the version
    // check) or holds a probe it has not answered, so every round trip gets the real time it needs.
    Result<void> driveStart(QFuture<Result<void>> start, const FakeModelServer& fake)
    {
        QElapsedTimer real;
        real.start();
        while (!start.isFinished() && real.elapsed() < 30000) {
            QTest::qWait(10);
            if (scheduler->pendingCount() == 0 || fake.isBusy())
                continue;
            scheduler->advance(1.0);
        }
        return start.isFinished() && start.resultCount() > 0
                   ? start.result()
                   : makeError(QStringLiteral("test"), 0, QStringLiteral("no outcome"));
    }

private Q_SLOTS:
    void init()
    {
        scratch = TestServices::scratchDir(QStringLiteral("modelserver-") + QTest::currentTestFunction());
        scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(scheduler.get());
        defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(defaults.get());
        AppPaths::setRoots({scratch + QStringLiteral("/data"), scratch + QStringLiteral("/cache"),
                            scratch + QStringLiteral("/run")});
        qunsetenv("TALVO_MODEL_SERVER");
        // The machine's own proxy would add to the server's environment.
        for (const char* name :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(name);
    }
    void cleanup()
    {
        for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy", "no_proxy"})
            qunsetenv(name);
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
        qunsetenv("TALVO_TEST_SENTINEL");
    }

    void startListDeleteAndStop()
    {
        FakeModelServer fake(QStringLiteral("modelserver-lifecycle"));
        fake.setScript({{QStringLiteral("models"),
                         QJsonArray{QStringLiteral("llama3:latest"), QStringLiteral("phi3:mini")}}});
        qputenv("TALVO_TEST_SENTINEL", "leak");
        Stack stack = makeStack(fake);
        LLMManager& manager = *stack.manager;
        LogCapture log;

        QFuture<Result<void>> start = manager.startServer();
        QFuture<Result<void>> second = manager.startServer(); // shares the start under way
        const Result<void> started = driveStart(start, fake);
        QVERIFY(second.isFinished() && second.result().has_value());
        QVERIFY2(started.has_value(), qPrintable(started ? QString() : started.error().message));
        QVERIFY(manager.hasServerProcess());

        // Exactly the server environment: nothing of Talvo's own leaks through.
        const QJsonObject serveEnvironment =
            fake.runs(QStringLiteral("serve")).value(0).value(QLatin1String("env")).toObject();
        QCOMPARE(
            serveEnvironment.keys(),
            (QStringList{QStringLiteral("HOME"), QStringLiteral("LD_LIBRARY_PATH"),
                         QStringLiteral("OLLAMA_DEBUG"), QStringLiteral("OLLAMA_HOST"),
                         QStringLiteral("OLLAMA_MODELS"), QStringLiteral("PATH"), QStringLiteral("TMPDIR")}));
        QCOMPARE(serveEnvironment.value(QLatin1String("OLLAMA_MODELS")).toString(),
                 scratch + QStringLiteral("/data/Talvo/ollama/models"));
        QCOMPARE(serveEnvironment.value(QLatin1String("OLLAMA_HOST")).toString(),
                 QStringLiteral("127.0.0.1:%1").arg(fake.port()));
        QCOMPARE(fake.runs(QStringLiteral("--version")).size(), 1);

        // A start while the server runs changes nothing.
        QVERIFY(driveStart(manager.startServer(), fake).has_value());
        QCOMPARE(fake.runs(QStringLiteral("serve")).size(), 1);

        QSignalSpy published(&manager, &LLMManager::downloadedModelsChanged);
        manager.refreshDownloadedModels();
        QTRY_COMPARE(published.size(), 1);
        QCOMPARE(manager.downloadedModels(),
                 (QStringList{QStringLiteral("NAME"), QStringLiteral("llama3:latest"),
                              QStringLiteral("phi3:mini")}));

        QCOMPARE(answered<Result<bool>>([&] { return manager.deleteModel(QStringLiteral("phi3:mini")); }),
                 Result<bool>(true));
        QCOMPARE(fake.storedModels(manager.modelDirectory()), QStringList{QStringLiteral("llama3:latest")});
        QCOMPARE(answered<Result<bool>>([&] { return manager.deleteModel(QStringLiteral("gone")); }),
                 Result<bool>(false));
        QVERIFY(log.contains(QStringLiteral("Model deletion failed: Error: model 'gone' not found")));
        // A name that would be read as an option never reaches the command line.
        QCOMPARE(answered<Result<bool>>([&] { return manager.deleteModel(QStringLiteral("--all")); }),
                 Result<bool>(false));
        QCOMPARE(fake.runs(QStringLiteral("rm")).size(), 2);
        QCOMPARE(fake.runs(QStringLiteral("rm")).value(0).value(QLatin1String("args")).toArray(),
                 (QJsonArray{QStringLiteral("rm"), QStringLiteral("--"), QStringLiteral("phi3:mini")}));

        manager.stopAllProcesses();
        QVERIFY(!manager.hasServerProcess());
        QTRY_VERIFY(!fake.isListening());
        const Result<QStringList> afterStop =
            answered<Result<QStringList>>([&] { return manager.listDownloadedModels(); });
        QVERIFY(!afterStop);
        QCOMPARE(llmErrorOf(afterStop.error()), LLMError::serverStartError);
        // A refresh that fails keeps the list that was published.
        const QStringList before = manager.downloadedModels();
        manager.refreshDownloadedModels();
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to refresh downloaded models:")));
        QCOMPARE(manager.downloadedModels(), before);
    }

    // A proxy's user and password never reach the log, whether prompts are logged or not.
    void proxyPasswordsStayOutOfTheLog_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("plain log") << false;
        QTest::newRow("verbose log") << true;
    }
    void proxyPasswordsStayOutOfTheLog()
    {
        QFETCH(bool, verbose);
        defaults->set(DefaultsKeys::verboseLogging, verbose);
        qputenv("http_proxy", "http://ana:s3cret@proxy.example:3128");
        qputenv("HTTPS_PROXY", "ana:s3cret@proxy.example:3129/");
        // A password may hold a "/" as typed.
        qputenv("all_proxy", "socks5://ana:s3cret/x@proxy.example:1080");
        // The readiness probe of this process goes to the server directly, as a session's proxy settings say.
        qputenv("no_proxy", "127.0.0.1,localhost");
        FakeModelServer fake(QStringLiteral("modelserver-proxy"));
        Stack stack = makeStack(fake);
        // Every line, whichever way it is written.
        static QStringList lines;
        lines.clear();
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                lines << text;
                if (previous)
                    previous(type, context, text);
            });
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        LogCapture log;
        // Whether the server then answers in time does not matter here: its command lines ran.
        driveStart(stack.manager->startServer(), fake);
        // The server's own output, its configuration with the proxies first, is logged when prompts are; the
        // addresses in it without their users and passwords.
        if (verbose) {
            QTRY_VERIFY(log.contains(QStringLiteral("msg=\"server config\"")));
            QVERIFY(log.contains(QStringLiteral("HTTPS_PROXY:proxy.example:3129/ ")));
            QVERIFY(log.contains(QStringLiteral("http_proxy:http://proxy.example:3128 ")));
        }
        // The program itself is given the proxy as the session names it.
        const QJsonObject environment =
            fake.runs(QStringLiteral("--version")).value(0).value(QLatin1String("env")).toObject();
        QCOMPARE(environment.value(QLatin1String("http_proxy")).toString(),
                 QStringLiteral("http://ana:s3cret@proxy.example:3128"));
        QStringList environmentLines;
        for (const QString& line : log.lines() + lines) {
            QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
            if (line.contains(QStringLiteral("environment configured:")))
                environmentLines << line;
        }
        environmentLines.removeDuplicates();
        QCOMPARE(environmentLines.size(), 2); // the version check's and the server's
        for (const QString& line : std::as_const(environmentLines)) {
            QVERIFY2(line.contains(QStringLiteral("http_proxy=http://proxy.example:3128")), qPrintable(line));
            QVERIFY2(line.contains(QStringLiteral("HTTPS_PROXY=proxy.example:3129/")), qPrintable(line));
            QVERIFY2(line.contains(QStringLiteral("all_proxy=socks5://proxy.example:1080")),
                     qPrintable(line));
        }
        stack.manager->stopAllProcesses();
    }

    // A listing the server program fails is said to be one, with what the program said.
    void aFailedListingSaysWhatFailed()
    {
        FakeModelServer fake(QStringLiteral("modelserver-list-fails"));
        fake.setScript(
            {{QStringLiteral("list"),
              QJsonObject{{QStringLiteral("exitCode"), 1},
                          {QStringLiteral("stderr"), QStringLiteral("Error: the store is locked\n")}}}});
        Stack stack = makeStack(fake);
        QVERIFY(driveStart(stack.manager->startServer(), fake).has_value());
        const Result<QStringList> listed =
            answered<Result<QStringList>>([&] { return stack.manager->listDownloadedModels(); });
        QVERIFY(!listed);
        QCOMPARE(llmErrorOf(listed.error()), LLMError::modelListError);
        QCOMPARE(listed.error().message,
                 QStringLiteral("Could not list the installed models: Error: the store is locked"));
        stack.manager->stopAllProcesses();
    }

    void serverExitingDuringTheStart()
    {
        FakeModelServer fake(QStringLiteral("modelserver-exit"));
        fake.setScript({{QStringLiteral("serve"), QJsonObject{{QStringLiteral("exitCode"), 3}}}});
        Stack stack = makeStack(fake);
        LogCapture log;
        QFuture<Result<void>> start = stack.manager->startServer();
        QTRY_VERIFY(
            log.contains(QStringLiteral("Server process started successfully"))); // waiting out the first 3 s
        QTRY_VERIFY(!stack.manager->hasServerProcess());                          // the program has ended
        scheduler->advance(LLMManager::startDelay);
        scheduler->advance(LLMManager::checkInterval);
        QTRY_VERIFY(start.isFinished()); // at the end of the first check
        QCOMPARE(llmErrorOf(start.result().error()), LLMError::serverStartError);
        QVERIFY(log.contains(QStringLiteral("Server process terminated unexpectedly with status: 3")));
        QVERIFY(log.contains(QStringLiteral("Failed to start server: Failed to start Ollama server")));
    }

    void startGivesUp_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("logged");
        QTest::newRow("never ready") << QJsonObject{{QStringLiteral("serve"),
                                                     QJsonObject{{QStringLiteral("versionStatus"), 503}}}}
                                     << QStringLiteral("Server failed to initialize after 15 attempts");
        QTest::newRow("version check fails")
            << QJsonObject{{QStringLiteral("version"), QJsonObject{{QStringLiteral("exitCode"), 2}}}}
            << QStringLiteral("Failed to initialize Ollama process");
    }
    void startGivesUp()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, logged);
        FakeModelServer fake(QStringLiteral("modelserver-giveup"));
        fake.setScript(script);
        Stack stack = makeStack(fake);
        LogCapture log;
        const Result<void> started = driveStart(stack.manager->startServer(), fake);
        QVERIFY(!started);
        QCOMPARE(llmErrorOf(started.error()), LLMError::serverStartError);
        QVERIFY(log.contains(logged));
        QVERIFY(log.contains(QStringLiteral("Failed to start server: ")));
        // The server it launched is stopped again.
        QVERIFY(!stack.manager->hasServerProcess());
    }

    void portFromTheSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("port");
        QTest::newRow("unset") << QVariant() << 43210;
        QTest::newRow("another port") << QVariant(5173) << 5173;
        QTest::newRow("zero") << QVariant(0) << 43210;
        QTest::newRow("past the last port") << QVariant(70000) << 43210;
        QTest::newRow("not a number") << QVariant(QStringLiteral("fast")) << 43210;
    }

    void portFromTheSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, port);
        if (stored.isValid())
            defaults->setValue(QStringLiteral("modelServerPort"), stored);
        const ModelServerCommand command;
        QCOMPARE(int(command.port()), port);
        QCOMPARE(command.baseEnvironment({}, {}).value(QStringLiteral("OLLAMA_HOST")),
                 QStringLiteral("127.0.0.1:%1").arg(port));
    }

    // Another program on the port, whether it answers as a model server or not: nothing is started, and the
    // reason names the port and the setting that moves it.
    void portHeldByAnotherProgram_data()
    {
        QTest::addColumn<bool>("answersAsServer");
        QTest::newRow("a model server") << true;
        QTest::newRow("a program that is no model server") << false;
    }
    void portHeldByAnotherProgram()
    {
        QFETCH(bool, answersAsServer);
        FakeModelServer fake(QStringLiteral("modelserver-foreign"));
        HttpFake foreign;
        QVERIFY(foreign.start());
        if (answersAsServer)
            foreign.route("GET", QStringLiteral("/api/version"), HttpFake::Response::json("{}"));
        ModelServerCommand command = fake.command();
        command.setPort(foreign.port());
        ModelInference inference(command);
        ModelDownloader downloader(command);
        LLMManager manager(inference, downloader, command);
        LogCapture log;

        QFuture<Result<void>> start = manager.startServer();
        QTRY_VERIFY_WITH_TIMEOUT(start.isFinished(), 10000);
        QVERIFY(!start.result().has_value());
        QCOMPARE(llmErrorOf(start.result().error()), LLMError::serverStartError);
        const QString reason = start.result().error().message;
        QVERIFY2(reason.contains(QStringLiteral("port %1 is in use by another program").arg(foreign.port())),
                 qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("\"modelServerPort\"")), qPrintable(reason));
        QVERIFY(log.contains(
            QStringLiteral("Port %1 is in use by a program that Talvo did not start").arg(foreign.port())));
        QVERIFY(fake.runs().isEmpty());
        const Result<QStringList> listed =
            answered<Result<QStringList>>([&] { return manager.listDownloadedModels(); });
        QCOMPARE(llmErrorOf(listed.error()), LLMError::serverStartError);
    }

    void missingProgram()
    {
        FakeModelServer fake(QStringLiteral("modelserver-missing"));
        QFile::remove(fake.program());
        qputenv("PATH", QFile::encodeName(scratch));
        Stack stack = makeStack(fake);
        LogCapture log;
        QFuture<Result<void>> start = stack.manager->startServer();
        QTRY_VERIFY(start.isFinished());
        qputenv("PATH", "/usr/local/bin:/usr/bin:/bin");
        QCOMPARE(llmErrorOf(start.result().error()), LLMError::serverBinaryNotFound);
        QVERIFY(log.contains(QStringLiteral("Ollama binary not found in bundle")));
    }

    // The server is looked up in the settings, then TALVO_MODEL_SERVER, then Talvo's installed files, then
    // PATH; Talvo's library folder goes on the library path of its own installed program only.
    void theBundledLibrariesGoOnlyToTheInstalledServer_data()
    {
        QTest::addColumn<QString>("configured"); // "", "own" or "installed"
        QTest::addColumn<bool>("fromEnvironment");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<QString>("found");
        QTest::newRow("installed") << QString() << false << true << true << "installed";
        QTest::newRow("settings first") << "own" << true << true << true << "own";
        QTest::newRow("settings naming the installed one")
            << "installed" << false << true << false << "installed";
        QTest::newRow("environment before the installed one")
            << QString() << true << true << true << "environment";
        QTest::newRow("PATH last") << QString() << false << false << true << "path";
    }

    void theBundledLibrariesGoOnlyToTheInstalledServer()
    {
        QFETCH(QString, configured);
        QFETCH(bool, fromEnvironment);
        QFETCH(bool, installed);
        QFETCH(bool, onPath);
        QFETCH(QString, found);
        FakeModelServer fake(QStringLiteral("modelserver-lookup"));
        const auto program = [this](const QString& folder, const QString& name) {
            QDir().mkpath(scratch + u'/' + folder);
            QFile file(scratch + u'/' + folder + u'/' + name);
            if (file.open(QIODevice::WriteOnly))
                file.write("#!/bin/sh\n");
            file.close();
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
            return file.fileName();
        };
        QHash<QString, QString> programs{
            {QStringLiteral("installed"), fake.program()},
            {QStringLiteral("own"), program(QStringLiteral("own"), QStringLiteral("my-server"))},
            {QStringLiteral("environment"), program(QStringLiteral("env"), QStringLiteral("server"))},
            {QStringLiteral("path"), program(QStringLiteral("path"), QStringLiteral("ollama"))}};
        if (!configured.isEmpty())
            defaults->set(DefaultsKeys::modelServerPath, programs.value(configured));
        if (fromEnvironment)
            qputenv("TALVO_MODEL_SERVER", QFile::encodeName(programs.value(QStringLiteral("environment"))));
        if (!installed)
            QFile::remove(fake.program());
        const QByteArray path = qgetenv("PATH");
        const auto restore = qScopeGuard([path] {
            qputenv("PATH", path);
            qunsetenv("TALVO_MODEL_SERVER");
        });
        qputenv("PATH",
                onPath ? QFile::encodeName(scratch + QStringLiteral("/path")) : QByteArray("/nonexistent"));

        const ModelServerCommand command = fake.command();
        const std::optional<QString> located = command.locate();
        QCOMPARE(located, std::optional(programs.value(found)));
        const bool bundled = found == QLatin1String("installed");
        QCOMPARE(command.isBundled(*located), bundled);
        for (const QProcessEnvironment& environment :
             {command.baseEnvironment(scratch, *located), command.downloadEnvironment(scratch, *located)}) {
            QCOMPARE(environment.contains(QStringLiteral("LD_LIBRARY_PATH")), bundled);
            if (bundled)
                QCOMPARE(environment.value(QStringLiteral("LD_LIBRARY_PATH")),
                         command.resourceDir() + QStringLiteral("/Frameworks"));
        }
    }

    void modelsFolderThatCannotBeMade()
    {
        FakeModelServer fake(QStringLiteral("modelserver-folder"));
        QFile blocker(scratch + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Stack stack = makeStack(fake, scratch + QStringLiteral("/file/models"));
        QCOMPARE(llmErrorOf(stack.manager->initializationError().value()), LLMError::modelDirectoryError);
        QFuture<Result<void>> start = stack.manager->startServer();
        QTRY_VERIFY(start.isFinished());
        QCOMPARE(llmErrorOf(start.result().error()), LLMError::modelDirectoryError);
        QVERIFY(fake.runs().isEmpty());
    }

    void readinessProbe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("logged");
        QTest::newRow("object") << 200 << QByteArray(R"({"version":"0.5.1"})") << true << QString();
        QTest::newRow("empty object") << 200 << QByteArray("{}") << true << QString();
        QTest::newRow("array") << 200 << QByteArray("[]") << false << QString();
        QTest::newRow("not JSON") << 200 << QByteArray("ok") << false << QString();
        QTest::newRow("server error")
            << 500 << QByteArray("{}") << false
            << QStringLiteral("Server check failed: Server returned status code: 500");
        QTest::newRow("never answers")
            << 0 << QByteArray() << false << QStringLiteral("Server check failed: Connection error");
        QTest::newRow("nobody listens")
            << -1 << QByteArray() << false << QStringLiteral("Server check failed: Connection error");
    }
    void readinessProbe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ready);
        QFETCH(QString, logged);
        HttpFake server;
        QVERIFY(server.start());
        ModelServerCommand command;
        command.setPort(status < 0 ? FakeModelServer::freePort() : server.port());
        server.route("GET", QStringLiteral("/api/version"),
                     status == 0 ? HttpFake::Response::neverAnswer()
                                 : HttpFake::Response::json(body, status));
        ModelInference inference(command);
        ModelDownloader downloader(command);
        LLMManager manager(inference, downloader, command, scratch + QStringLiteral("/models"));
        LogCapture log;
        QFuture<bool> probe = manager.checkServerReady();
        if (status == 0) {
            QVERIFY(server.waitForRequests(1));
            QVERIFY(!probe.isFinished());
            scheduler->advance(LLMManager::probeLimit); // the limit, not the request, ends the wait
        }
        QTRY_VERIFY(probe.isFinished());
        QCOMPARE(probe.result(), ready);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.lines().join(u'\n')));
    }

    // A person who switches local models on without having chosen between local and cloud models gets local
    // models for new chats, with the first model listed, as soon as one is listed: whatever is on screen
    // then, and also when the switch-on came before this was done. A choice of theirs is never overwritten,
    // and a listing on its own changes nothing.
    void aSwitchOnMakesTheFirstListedModelTheDefault_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QVariant>("preferStored");
        QTest::addColumn<QString>("defaultStored");
        QTest::addColumn<QString>("how"); // "switch", "earlier switch" (found at start), "none"
        QTest::addColumn<QVariant>("chosenMeanwhile");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QVariant>("prefer");
        QTest::addColumn<QString>("defaultModel");
        const QStringList none;
        const QStringList one{QStringLiteral("llama3:latest")};
        const QStringList two{QStringLiteral("llama3:latest"), QStringLiteral("phi3:mini")};
        const QString first = QStringLiteral("llama3:latest");
        QTest::newRow("installed before")
            << one << QVariant() << QString() << "switch" << QVariant() << two << QVariant(true) << first;
        QTest::newRow("first model after")
            << none << QVariant() << QString() << "switch" << QVariant() << two << QVariant(true) << first;
        QTest::newRow("a named default stays")
            << two << QVariant() << QStringLiteral("phi3:mini") << "switch" << QVariant() << two
            << QVariant(true) << QStringLiteral("phi3:mini");
        QTest::newRow("cloud chosen before") << one << QVariant(false) << QString() << "switch" << QVariant()
                                             << one << QVariant(false) << QString();
        QTest::newRow("cloud chosen while waiting") << none << QVariant() << QString() << "switch"
                                                    << QVariant(false) << one << QVariant(false) << QString();
        QTest::newRow("switched on before this build") << none << QVariant() << QString() << "earlier switch"
                                                       << QVariant() << one << QVariant(true) << first;
        QTest::newRow("listed, never switched on")
            << one << QVariant() << QString() << "none" << QVariant() << two << QVariant() << QString();
    }

    void aSwitchOnMakesTheFirstListedModelTheDefault()
    {
        QFETCH(QStringList, before);
        QFETCH(QVariant, preferStored);
        QFETCH(QString, defaultStored);
        QFETCH(QString, how);
        QFETCH(QVariant, chosenMeanwhile);
        QFETCH(QStringList, after);
        QFETCH(QVariant, prefer);
        QFETCH(QString, defaultModel);
        FakeModelServer fake(QStringLiteral("modelserver-adopt"));
        fake.setScript({});
        Stack stack = makeStack(fake);
        LLMManager& manager = *stack.manager;
        fake.setStoredModels(before, manager.modelDirectory());
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        if (preferStored.isValid())
            defaults->set(DefaultsKeys::preferLocalLLM, preferStored.toBool());
        if (!defaultStored.isEmpty())
            defaults->set(DefaultsKeys::defaultLocalLLMModel, defaultStored);
        const auto listed = [&manager] {
            QStringList shown = manager.downloadedModels();
            shown.removeAll(QStringLiteral("NAME"));
            return shown;
        };

        if (how == QLatin1String("earlier switch"))
            manager.initializeIfEnabled(); // as at start
        QVERIFY(driveStart(manager.startServer(), fake).has_value());
        manager.refreshDownloadedModels();
        QTRY_COMPARE(listed(), before);
        if (how == QLatin1String("switch")) {
            manager.localModelsSwitchedOn();
            // Kept where a quit does not lose it, until a model is there to take.
            if (before.isEmpty() && !preferStored.isValid())
                QVERIFY(defaults->get(DefaultsKeys::localLLMAdoptionPending));
        }
        if (chosenMeanwhile.isValid())
            defaults->set(DefaultsKeys::preferLocalLLM, chosenMeanwhile.toBool());
        fake.setStoredModels(after, manager.modelDirectory());
        manager.refreshDownloadedModels();
        QTRY_COMPARE(listed(), after);

        QCOMPARE(defaults->has(DefaultsKeys::preferLocalLLM), prefer.isValid());
        if (prefer.isValid())
            QCOMPARE(defaults->get(DefaultsKeys::preferLocalLLM), prefer.toBool());
        QCOMPARE(defaults->get(DefaultsKeys::defaultLocalLLMModel), defaultModel);
        QVERIFY(!defaults->get(DefaultsKeys::localLLMAdoptionPending));
        manager.stopAllProcesses();
    }

    void initializeOnlyWhenEnabled()
    {
        FakeModelServer fake(QStringLiteral("modelserver-enabled"));
        Stack stack = makeStack(fake);
        stack.manager->initializeIfEnabled(); // "localLLMEnabled" never written
        QCoreApplication::processEvents();
        QCOMPARE(scheduler->pendingCount(), 0);
        QVERIFY(fake.runs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ModelServerTest)
#include "tst_modelserver.moc"
