#include "FakeModelServer.h"
#include "HttpFake.h"
#include "LogCapture.h"
#include "TestServices.h"
#include "VirtualTime.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "llm/DefaultModelLoader.h"
#include "llm/LLMError.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelLoader.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QJsonArray>
#include <QtTest>

// Model loading, preloading, model selection and the default model's preload after launch, over the real
// server manager and the fake model-server program. Pauses and limits run on the manual scheduler.
class ModelLoaderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeModelServer> fake;
    std::unique_ptr<ManualScheduler> scheduler;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<NotificationCenter> center;
    std::unique_ptr<HttpFake> network;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<VirtualTime> time;
    std::unique_ptr<ModelInference> inference;
    std::unique_ptr<ModelDownloader> downloader;
    std::unique_ptr<LLMManager> manager;
    std::unique_ptr<ModelLoader> loader;

    // Statuses and progress of one operation, in the order they came, from whichever thread.
    struct Events
    {
        QMutex mutex;
        QStringList seen;

        void add(const QString& event)
        {
            QMutexLocker lock(&mutex);
            if (seen.isEmpty() || seen.last() != event || !event.startsWith(u'P'))
                seen << event; // repeated deliveries of the warm-up count once
        }
        QStringList list()
        {
            QMutexLocker lock(&mutex);
            return seen;
        }
        ModelLoader::StatusHandler status()
        {
            return [this](const QString& text) {
                add(QStringLiteral("S ") + text);
            };
        }
        ModelLoader::ProgressHandler progress()
        {
            return [this](double value) {
                add(QStringLiteral("P ") + QString::number(value));
            };
        }
    };

    bool startServer()
    {
        QFuture<Result<void>> start = manager->startServer();
        return time->runUntil([&] { return start.isFinished(); }) && start.result().has_value();
    }

    template <typename T>
    T finish(QFuture<T> future)
    {
        if (!time->runUntil([&] { return future.isFinished(); }) || future.resultCount() == 0) {
            QTest::qFail("the future did not answer", __FILE__, __LINE__);
            return T{};
        }
        return future.result();
    }

    QFuture<Result<bool>> load(const QString& name, bool forceReload, Events& events)
    {
        return loader->loadModel(name, forceReload, events.status(), events.progress());
    }

    int warmUps() const { return int(fake->runs(QStringLiteral("run")).size()); }

    void failDownloads()
    {
        fake->setScript({{QStringLiteral("pull"), QJsonObject{{QStringLiteral("exitCode"), 1}}},
                         {QStringLiteral("create"), QJsonObject{{QStringLiteral("exitCode"), 1}}}});
    }

private Q_SLOTS:
    void initTestCase() { fake = std::make_unique<FakeModelServer>(QStringLiteral("loader")); }
    void cleanupTestCase() { fake.reset(); }

    void init()
    {
        const QString scratch =
            TestServices::scratchDir(QStringLiteral("loader-") + QTest::currentTestFunction());
        scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(scheduler.get());
        defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(defaults.get());
        defaults->set(DefaultsKeys::localLLMEnabled, true);
        center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(center.get());
        AppPaths::setRoots({scratch + QStringLiteral("/data"), scratch + QStringLiteral("/cache"),
                            scratch + QStringLiteral("/run")});
        network = std::make_unique<HttpFake>();
        QVERIFY(network->start());
        network->route("GET", QStringLiteral("/zen"), HttpFake::Response::text("ok"));

        fake->clearRuns();
        fake->setScript(
            {{QStringLiteral("run"), QJsonObject{{QStringLiteral("chunks"), QJsonArray{"Hello", " there!"}},
                                                 {QStringLiteral("paceUs"), 20000}}}});
        log = std::make_unique<LogCapture>();
        time = std::make_unique<VirtualTime>(*scheduler, *fake);
        inference =
            std::make_unique<ModelInference>(fake->command(), scratch + QStringLiteral("/client-models"));
        downloader =
            std::make_unique<ModelDownloader>(fake->command(), scratch + QStringLiteral("/client-models"),
                                              network->url(QStringLiteral("/zen")));
        manager = std::make_unique<LLMManager>(*inference, *downloader, fake->command());
        fake->setStoredModels({QStringLiteral("llama3:latest"), QStringLiteral("m:7b")},
                              manager->modelDirectory());
        loader = std::make_unique<ModelLoader>(*manager);
    }
    void cleanup()
    {
        loader.reset();
        manager.reset();
        downloader.reset();
        inference.reset();
        time.reset();
        log.reset();
        network.reset();
        NotificationCenter::setDefaultCenter(nullptr);
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
    }

    void quickPathForADownloadedModel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("tagged") << "m:7b";
        QTest::newRow("untagged, listed as :latest") << "llama3";
    }
    void quickPathForADownloadedModel()
    {
        QFETCH(QString, name);
        QVERIFY(startServer());
        fake->clearRuns();
        Events events;
        QCOMPARE(finish(load(name, false, events)), Result<bool>(true));
        QCOMPARE(events.list(), QStringList{QStringLiteral("S Model is ready")});
        QCOMPARE(warmUps(), 0);
        QVERIFY(fake->runs(QStringLiteral("serve")).isEmpty());
        QVERIFY(!loader->isModelLoading(name));
    }

    void fullLoad_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("forceReload");
        QTest::addColumn<bool>("serverStarted");
        QTest::addColumn<bool>("downloadsFail");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("ready");
        const QString server = QStringLiteral("S Starting LLM server...");
        const QString checking = QStringLiteral("S Checking model availability...");
        const QString warm = QStringLiteral("S Preparing model...");
        const QStringList end{QStringLiteral("P 0.75"), QStringLiteral("P 1"),
                              QStringLiteral("S Model ready")};
        QTest::newRow("downloaded, reloaded")
            << "llama3" << true << true << false << QStringList{server, checking, warm} + end << true;
        // A server that is down is started rather than reported as a failure.
        QTest::newRow("downloaded, server down")
            << "llama3" << false << false << false << QStringList{server, checking, warm} + end << true;
        QTest::newRow("missing, downloaded now")
            << "phi3" << false << true << false
            << QStringList{server, checking, QStringLiteral("S Downloading model..."),
                           QStringLiteral("P 0.5"), warm} +
                   end
            << true;
        QTest::newRow("missing, download fails")
            << "phi3" << false << true << true
            << QStringList{server, checking, QStringLiteral("S Downloading model...")} << false;
    }
    void fullLoad()
    {
        QFETCH(QString, name);
        QFETCH(bool, forceReload);
        QFETCH(bool, serverStarted);
        QFETCH(bool, downloadsFail);
        QFETCH(QStringList, events);
        QFETCH(bool, ready);
        if (serverStarted)
            QVERIFY(startServer());
        if (downloadsFail)
            failDownloads();
        fake->clearRuns();
        Events seen;
        std::atomic<bool> claimedWhileLoading = false;
        ModelLoader::StatusHandler status = seen.status();
        const auto future = loader->loadModel(
            name, forceReload,
            [&](const QString& text) {
                if (text == QLatin1String("Checking model availability..."))
                    claimedWhileLoading = loader->isModelLoading(name);
                status(text);
            },
            seen.progress());
        QCOMPARE(finish(future), Result<bool>(ready));
        QCOMPARE(seen.list(), events);
        QVERIFY(claimedWhileLoading);
        QVERIFY(!loader->isModelLoading(name));
        QCOMPARE(fake->runs(QStringLiteral("serve")).size(), serverStarted ? 0 : 1);
        QCOMPARE(warmUps(), ready ? 1 : 0);
        if (ready) {
            // The warm-up: "Hello" on standard input, at most ten tokens (the command line has no such
            // option).
            const QJsonObject run = fake->runs(QStringLiteral("run")).value(0);
            QCOMPARE(run.value(QLatin1String("stdin")).toString(), QStringLiteral("Hello"));
            QCOMPARE(run.value(QLatin1String("args")).toArray().last().toString(), name);
        }
    }

    void serverThatCannotStart()
    {
        fake->setScript({{QStringLiteral("serve"), QJsonObject{{QStringLiteral("exitCode"), 3}}}});
        Events events;
        const Result<bool> loaded = finish(load(QStringLiteral("llama3"), true, events));
        QVERIFY(!loaded);
        QCOMPARE(llmErrorOf(loaded.error()), LLMError::serverStartError);
        QCOMPARE(events.list(),
                 (QStringList{QStringLiteral("S Starting LLM server..."),
                              QStringLiteral("S Error: ") + llmErrorMessage(LLMError::serverStartError)}));
        QVERIFY(!loader->isModelLoading(QStringLiteral("llama3")));
    }

    void overlappingLoadsKeepTheClaim()
    {
        QVERIFY(startServer());
        fake->setScript({{QStringLiteral("run"), QJsonObject{{QStringLiteral("chunks"), QJsonArray{"Hello"}},
                                                             {QStringLiteral("holdMs"), 800}}}});
        fake->clearRuns();
        Events first;
        Events second;
        const auto firstLoad = load(QStringLiteral("llama3"), true, first);
        QVERIFY(time->runUntil([&] { return warmUps() == 1; }));
        const auto secondLoad = load(QStringLiteral("llama3"), true, second);
        // The second load cancels the first one's warm-up; the first still ends as a load that worked.
        QCOMPARE(finish(firstLoad), Result<bool>(true));
        QVERIFY(!secondLoad.isFinished());
        QVERIFY(loader->isModelLoading(QStringLiteral("llama3"))); // the second load's claim holds
        QCOMPARE(finish(secondLoad), Result<bool>(true));
        QVERIFY(!loader->isModelLoading(QStringLiteral("llama3")));
        QCOMPARE(first.list().last(), QStringLiteral("S Model ready"));
        QCOMPARE(second.list().last(), QStringLiteral("S Model ready"));
    }

    void preload_data()
    {
        QTest::addColumn<QString>("claim"); // "", "caller", "other", "released"
        QTest::addColumn<QList<double>>("progress");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("loadingAfter");
        QTest::newRow("unclaimed") << "" << QList<double>{0, 0.2, 0.5, 0.9, 1.0} << 1 << false;
        QTest::newRow("the caller holds the claim")
            << "caller" << QList<double>{0, 0.2, 0.5, 0.9, 1.0} << 1 << true;
        QTest::newRow("another load holds it throughout")
            << "other" << QList<double>{0, 0.2, 0.5, 0.8, 0.9, 1.0} << 1 << true;
        QTest::newRow("another load ends during the wait")
            << "released" << QList<double>{0, 0.2, 0.5, 0.8, 1.0} << 0 << false;
    }
    void preload()
    {
        QFETCH(QString, claim);
        QFETCH(QList<double>, progress);
        QFETCH(int, runs);
        QFETCH(bool, loadingAfter);
        const QString name = QStringLiteral("m:7b");
        QVERIFY(startServer());
        fake->clearRuns();
        if (!claim.isEmpty())
            loader->addToLoadingSet(name);
        auto seen = std::make_shared<QList<double>>();
        auto mutex = std::make_shared<QMutex>();
        QFuture<bool> preload = loader->preloadModel(
            name,
            [seen, mutex](double value) {
                QMutexLocker lock(mutex.get());
                *seen << value;
            },
            claim == QLatin1String("caller"));
        bool released = false;
        QVERIFY(time->runUntil([&] {
            if (claim == QLatin1String("released") && !released &&
                log->contains(QStringLiteral("🔍 DEBUG: Waiting attempt 2/10"))) {
                loader->removeFromLoadingSet(name);
                released = true;
            }
            return preload.isFinished();
        }));
        QVERIFY(preload.result());
        QCOMPARE(*seen, progress);
        QCOMPARE(warmUps(), runs);
        QCOMPARE(loader->isModelLoading(name), loadingAfter);
        const int waited = int(log->lines().filter(QStringLiteral("🔍 DEBUG: Waiting attempt")).size());
        if (claim == QLatin1String("released"))
            QVERIFY(waited == 2 || waited == 3); // the release may fall just before or after the second check
        else
            QCOMPARE(waited, claim == QLatin1String("other") ? 10 : 0);
        QCOMPARE(log->contains(QStringLiteral(
                     "🔄 Model m:7b is still loading after waiting, proceeding with our own attempt")),
                 claim == QLatin1String("other"));
    }

    void preloadRefused_data()
    {
        QTest::addColumn<QVariant>("enabled");
        QTest::addColumn<QList<double>>("progress");
        QTest::newRow("local models disabled") << QVariant(false) << QList<double>{0, 0};
        // Local models are off until the person switches them on, for the loader as for the server.
        QTest::newRow("local models never switched on") << QVariant() << QList<double>{0, 0};
        QTest::newRow("server cannot start") << QVariant(true) << QList<double>{0, 0.1, 0};
    }
    void preloadRefused()
    {
        QFETCH(QVariant, enabled);
        QFETCH(QList<double>, progress);
        if (enabled.isValid())
            defaults->set(DefaultsKeys::localLLMEnabled, enabled.toBool());
        else
            defaults->reset(DefaultsKeys::localLLMEnabled);
        fake->setScript({{QStringLiteral("serve"), QJsonObject{{QStringLiteral("exitCode"), 3}}}});
        loader->addToLoadingSet(QStringLiteral("m:7b")); // another operation's claim
        auto seen = std::make_shared<QList<double>>();
        auto mutex = std::make_shared<QMutex>();
        QFuture<bool> preload = loader->preloadModel(QStringLiteral("m:7b"), [seen, mutex](double value) {
            QMutexLocker lock(mutex.get());
            *seen << value;
        });
        QVERIFY(time->runUntil([&] { return preload.isFinished(); }));
        QVERIFY(!preload.result());
        QCOMPARE(*seen, progress);
        QCOMPARE(warmUps(), 0);
        // A failing preload leaves a claim it did not make alone.
        QVERIFY(loader->isModelLoading(QStringLiteral("m:7b")));
        QCOMPARE(fake->runs(QStringLiteral("serve")).size(), enabled.toBool() ? 1 : 0);
    }

    void selectModel_data()
    {
        QTest::addColumn<QVariant>("model"); // null: the cloud
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("downloadsFail");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<QVariant>("preferLocal");  // invalid: not written
        QTest::addColumn<QVariant>("defaultModel"); // invalid: absent
        QTest::newRow("cloud, local models disabled")
            << QVariant() << false << false << true << QString() << QVariant(false) << QVariant();
        QTest::newRow("local model while disabled")
            << QVariant(QStringLiteral("llama3")) << false << false << false
            << QStringLiteral("Error: Local LLM is not enabled") << QVariant()
            << QVariant(QStringLiteral("old"));
        QTest::newRow("downloaded local model")
            << QVariant(QStringLiteral("llama3")) << true << false << true << QStringLiteral("Model is ready")
            << QVariant(true) << QVariant(QStringLiteral("llama3"));
        QTest::newRow("local model that cannot be had")
            << QVariant(QStringLiteral("phi3")) << true << true << false
            << QStringLiteral("Error: Failed to load model") << QVariant() << QVariant(QStringLiteral("old"));
    }
    void selectModel()
    {
        QFETCH(QVariant, model);
        QFETCH(bool, enabled);
        QFETCH(bool, downloadsFail);
        QFETCH(bool, selected);
        QFETCH(QString, lastStatus);
        QFETCH(QVariant, preferLocal);
        QFETCH(QVariant, defaultModel);
        defaults->setValue(QStringLiteral("localLLMEnabled"), enabled);
        defaults->setValue(QStringLiteral("defaultLocalLLMModel"), QStringLiteral("old"));
        if (enabled)
            QVERIFY(startServer());
        if (downloadsFail)
            failDownloads();
        QList<QVariantMap> posted;
        center->observe(QStringLiteral("modelSelectionChanged"), this,
                        [&](const Notification& n) { posted << n.userInfo; });
        Events events;
        const std::optional<QString> name =
            model.isNull() ? std::nullopt : std::optional<QString>(model.toString());
        const bool result = finish(loader->selectModel(name, events.status(), events.progress()));
        QCOMPARE(result, selected);
        const QStringList statuses = events.list().filter(QRegularExpression(QStringLiteral("^S ")));
        QCOMPARE(statuses.isEmpty() ? QString() : statuses.last().mid(2), lastStatus);
        QCOMPARE(defaults->value(QStringLiteral("preferLocalLLM")), preferLocal);
        QCOMPARE(defaults->value(QStringLiteral("defaultLocalLLMModel")), defaultModel);
        if (!selected) {
            QVERIFY(posted.isEmpty());
            return;
        }
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted[0].keys(), (QStringList{"isUsingLocalLLM", "selectedModel", "source"}));
        QCOMPARE(posted[0].value(QStringLiteral("selectedModel")), model.isNull() ? QVariant() : model);
        QCOMPARE(posted[0].value(QStringLiteral("isUsingLocalLLM")), QVariant(!model.isNull()));
        QCOMPARE(posted[0].value(QStringLiteral("source")), QVariant(QStringLiteral("ModelLoader")));
    }

    // ---- the default model after launch ----

    void defaultModelName_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: never stored
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("stored without a tag")
            << QVariant(QStringLiteral("llama3")) << QStringList() << "llama3:latest";
        QTest::newRow("stored with a tag") << QVariant(QStringLiteral("x:7b")) << QStringList() << "x:7b";
        QTest::newRow("none stored, first listed") << QVariant() << QStringList{"m1", "m2"} << "m1";
        QTest::newRow("stored empty, first listed")
            << QVariant(QString()) << QStringList{"m1:4b", "m2"} << "m1:4b";
        QTest::newRow("none stored, none listed") << QVariant() << QStringList() << "";
    }
    void defaultModelName()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, installed);
        QFETCH(QString, resolved);
        if (stored.isValid())
            defaults->setValue(QStringLiteral("defaultLocalLLMModel"), stored);
        fake->setStoredModels(installed, manager->modelDirectory());
        QVERIFY(startServer());
        QSignalSpy published(manager.get(), &LLMManager::downloadedModelsChanged);
        manager->refreshDownloadedModels();
        QVERIFY(time->runUntil([&] { return !published.isEmpty() || installed.isEmpty(); }));
        QTRY_COMPARE(manager->downloadedModels().size(), installed.isEmpty() ? 0 : installed.size() + 1);
        DefaultModelLoader defaultLoader(*loader, *manager);
        QCOMPARE(defaultLoader.resolveDefaultModelName(), resolved);
        QCOMPARE(
            log->contains(QStringLiteral("⚠️ No default model selected, using first available model: ") +
                          resolved),
            !stored.toBool() && !resolved.isEmpty());
    }

    void defaultModelPreloadedOnceAfterLaunch()
    {
        defaults->setValue(QStringLiteral("defaultLocalLLMModel"), QStringLiteral("llama3"));
        DefaultModelLoader defaultLoader(*loader, *manager);
        defaultLoader.loadDefaultModelIfNeeded();
        QVERIFY(defaultLoader.hasInitiatedModelLoad());
        scheduler->advance(1.9);
        QVERIFY(!log->contains(QStringLiteral("🚀 Initiating background load")));
        defaultLoader.loadDefaultModelIfNeeded();
        QCOMPARE(log->count(QStringLiteral("Default model load already initiated, skipping")), 1);

        const QString done =
            QStringLiteral("DefaultModelLoader: Successfully loaded default model: llama3:latest");
        QVERIFY(time->runUntil([&] { return log->contains(done); }));
        QCOMPARE(log->count(QStringLiteral("🚀 Initiating background load of default model: llama3:latest")),
                 1);
        // The server was down: the preload started it, found the model and warmed it.
        QCOMPARE(fake->runs(QStringLiteral("serve")).size(), 1);
        QCOMPARE(warmUps(), 1);
        QCOMPARE(log->lines().filter(QStringLiteral("🚀 Default model loading progress:")),
                 (QStringList{QStringLiteral("🚀 Default model loading progress: 0%"),
                              QStringLiteral("🚀 Default model loading progress: 50%"),
                              QStringLiteral("🚀 Default model loading progress: 100%")}));
        defaultLoader.loadDefaultModelIfNeeded();
        QCOMPARE(log->count(QStringLiteral("Default model load already initiated, skipping")), 2);
        QCOMPARE(log->count(QStringLiteral("🚀 Initiating background load of default model: llama3:latest")),
                 1);
    }

    void defaultModelNotLoaded_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("logged");
        QTest::newRow("nothing to load") << "none"
                                         << "⚠️ No default model found and no installed models available";
        QTest::newRow("already being loaded") << "claimed"
                                              << "🚀 Default model m:7b is already being loaded";
        QTest::newRow("loader gone before the delay") << "gone"
                                                      << "";
    }
    void defaultModelNotLoaded()
    {
        QFETCH(QString, situation);
        QFETCH(QString, logged);
        if (situation != QLatin1String("none"))
            defaults->setValue(QStringLiteral("defaultLocalLLMModel"), QStringLiteral("m:7b"));
        if (situation == QLatin1String("claimed"))
            loader->addToLoadingSet(QStringLiteral("m:7b"));
        auto defaultLoader = std::make_unique<DefaultModelLoader>(*loader, *manager);
        defaultLoader->loadDefaultModelIfNeeded();
        if (situation == QLatin1String("gone"))
            defaultLoader.reset();
        scheduler->advance(DefaultModelLoader::startDelay);
        if (defaultLoader)
            QTRY_VERIFY(defaultLoader->loadingTask().isFinished());
        if (!logged.isEmpty())
            QVERIFY(log->contains(logged));
        QVERIFY(!log->contains(QStringLiteral("🔄 Preloading model")));
        QVERIFY(fake->runs().isEmpty());
        if (defaultLoader) {
            defaultLoader->loadDefaultModelIfNeeded();
            QVERIFY(log->contains(QStringLiteral("Default model load already initiated, skipping")));
        }
    }

    void defaultModelWhileLocalModelsAreOff()
    {
        defaults->setValue(QStringLiteral("localLLMEnabled"), false);
        DefaultModelLoader defaultLoader(*loader, *manager);
        defaultLoader.loadDefaultModelIfNeeded();
        QVERIFY(log->contains(QStringLiteral("Local LLM is disabled, skipping default model load")));
        QVERIFY(!defaultLoader.hasInitiatedModelLoad());
        QCOMPARE(scheduler->pendingCount(), 0);
        // Switched on later: the next activation schedules the load.
        defaults->setValue(QStringLiteral("localLLMEnabled"), true);
        defaultLoader.loadDefaultModelIfNeeded();
        QVERIFY(defaultLoader.hasInitiatedModelLoad());
        QCOMPARE(scheduler->pendingCount(), 1);
    }
};

QTEST_GUILESS_MAIN(ModelLoaderTest)
#include "tst_modelloader.moc"
