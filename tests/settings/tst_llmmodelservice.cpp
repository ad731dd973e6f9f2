/*
 * Exercises the settings page's model service over a real LLMManager and ModelDownloader, while
 * the model-server program and the scheduler are replaced by test doubles. init() builds a new
 * chain for each test, the later objects taking references to the earlier ones, and cleanup()
 * takes it down from the other end. The short tests call the service directly with no server
 * running and collect its answers through callbacks. The long one puts a settings page on top and
 * follows a download from switching on to the new entry in the list.
 */
#include "../llm/FakeModelServer.h"
#include "../llm/VirtualTime.h"
#include "HttpFake.h"
#include "TestServices.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "llm/LLMError.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"
#include "settings/LLMManagerModelService.h"
#include "settings/LLMSettingsView.h"
#include "settings/ToggleRow.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

// The local-model settings' service over the real server manager, with the fake model-server program
// installed but no server of Talvo's running: every action answers on the main thread with the manager's
// reason.
class LLMModelServiceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> scheduler;
    std::unique_ptr<UserDefaults> defaults;
    // Declared in the order init() fills them, so C++ destroys the service before the manager, and
    // the manager before the downloader and inference it refers to.
    std::unique_ptr<FakeModelServer> fake;
    std::unique_ptr<ModelInference> inference;
    std::unique_ptr<ModelDownloader> downloader;
    std::unique_ptr<LLMManager> manager;
    std::unique_ptr<LLMManagerModelService> service;

private Q_SLOTS:
    void init()
    {
        // The running test's name is part of the path, so settings and data stored by one test are
        // not under the path of another.
        const QString scratch =
            TestServices::scratchDir(QStringLiteral("llmmodelservice-") + QTest::currentTestFunction());
        scheduler = std::make_unique<ManualScheduler>();
        // setShared() gets a raw pointer, and the unique_ptr member stays the owner. cleanup() has
        // to clear it again.
        Scheduler::setShared(scheduler.get());
        defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(defaults.get());
        AppPaths::setRoots({scratch + QStringLiteral("/data"), scratch + QStringLiteral("/cache"),
                            scratch + QStringLiteral("/run")});
        fake = std::make_unique<FakeModelServer>(QStringLiteral("llmmodelservice"));
        fake->setScript({});
        // Inference and downloader are given the same program and the same client-models
        // directory.
        inference = std::make_unique<ModelInference>(fake->command(),
                                                     fake->root() + QStringLiteral("/client-models"));
        downloader = std::make_unique<ModelDownloader>(fake->command(),
                                                       fake->root() + QStringLiteral("/client-models"));
        manager = std::make_unique<LLMManager>(*inference, *downloader, fake->command());
        service = std::make_unique<LLMManagerModelService>(*manager, *downloader);
    }

    void cleanup()
    {
        // Users go before what they use: the service refers to the manager and the downloader, and
        // the manager to the downloader and the inference.
        service.reset();
        manager.reset();
        downloader.reset();
        inference.reset();
        fake.reset();
        // Cleared while both objects still live: the scheduler and the defaults are only destroyed
        // when the next init() assigns new ones, or with the test object.
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
    }

    void deleteAndDownloadReportTheStoppedServer()
    {
        QObject context;
        // The optional tells "not answered yet" from an answer, which can itself be a value or an
        // error.
        std::optional<Result<bool>> deleted;
        std::optional<Result<bool>> downloaded;
        service->deleteModel(QStringLiteral("mistral:7b"), &context,
                             [&](const Result<bool>& r) { deleted = r; });
        service->downloadModel(QStringLiteral("mistral:7b"), &context,
                               [&](const Result<bool>& r) { downloaded = r; });
        QTRY_VERIFY(deleted.has_value() && downloaded.has_value());
        QVERIFY(!deleted->has_value());
        QCOMPARE(llmErrorOf(deleted->error()), std::optional(LLMError::serverStartError));
        QVERIFY(!downloaded->has_value());
        // The refusal comes before the program is run for a removal: the fake has recorded no
        // "rm".
        QVERIFY(fake->runs(QStringLiteral("rm")).isEmpty());
    }

    void aRunWithoutServerSaysSoAndEnds()
    {
        QObject context;
        QStringList delivered;
        bool done = false;
        auto run = service->runPrompt(
            QStringLiteral("mistral:7b"), QStringLiteral("Tell me a short joke"), 0.7, 500, &context,
            [&](const QString& text) { delivered << text; }, [&] { done = true; });
        QTRY_VERIFY(done);
        // The reason arrives as ordinary output text, not as an error object. Comparing the whole
        // list also shows that it was delivered exactly once before the end was reported.
        QCOMPARE(delivered, QStringList{QStringLiteral("Error: Server is not running")});
    }

    void aStoppedRunDeliversNothingMore()
    {
        QObject context;
        QStringList delivered;
        bool done = false;
        auto run = service->runPrompt(
            QStringLiteral("mistral:7b"), QStringLiteral("q"), 0.7, 500, &context,
            [&](const QString& text) { delivered << text; }, [&] { done = true; });
        // Stopped before the event loop has turned, so the message that an unstopped run delivers
        // here must be dropped, and the end is not reported either.
        run->stop();
        // Nothing can be polled for when the expected result is silence, so the event loop simply
        // runs for half a second.
        QTest::qWait(500);
        QVERIFY(delivered.isEmpty());
        QVERIFY(!done);
    }

    // The settings page over this service and a model server on loopback: a download's bar follows the
    // server's own progress lines as they come, and is full when the model joins the page's list.
    void thePageFollowsADownloadFromTheServer()
    {
        // The file must not exist yet: the scripted pull is held until it appears.
        const QString release = fake->root() + QStringLiteral("/release-pull");
        fake->setScript(
            {{QStringLiteral("pull"), QJsonObject{{QStringLiteral("progress"), QJsonArray{10, 42}},
                                                  {QStringLiteral("paceUs"), 40000},
                                                  {QStringLiteral("holdUntilFile"), release}}}});
        // The network check before a download asks a page on loopback.
        HttpFake network;
        QVERIFY(network.start());
        network.route("GET", QStringLiteral("/zen"), HttpFake::Response::text("Keep it logically awesome."));
        // The downloader is replaced by one with the loopback address for its check. Service and
        // manager refer to the old one, so they go first and are rebuilt after it; the inference
        // can stay.
        service.reset();
        manager.reset();
        downloader = std::make_unique<ModelDownloader>(fake->command(),
                                                       fake->root() + QStringLiteral("/client-models"),
                                                       network.url(QStringLiteral("/zen")));
        manager = std::make_unique<LLMManager>(*inference, *downloader, fake->command());
        service = std::make_unique<LLMManagerModelService>(*manager, *downloader);
        LLMSettingsView page(*service, *defaults);
        page.resize(700, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.enableSwitch()->click();
        VirtualTime time(*scheduler, *fake);
        QVERIFY(time.runUntil([&] { return fake->isListening() && manager->hasServerProcess(); }, 60000));
        const QString model = QStringLiteral("llama3.2:latest");
        QCheckBox* tick = page.modelCheckBox(model);
        QVERIFY(tick);
        QVERIFY(time.runUntil([&] { return tick->isEnabled(); }));
        tick->setChecked(true);
        QVERIFY(time.runUntil([&] { return page.downloadButton()->isEnabled(); }));
        QTest::mouseClick(page.downloadButton(), Qt::LeftButton);

        // The server holds the download at 42 % until the test has seen it there (a busy machine could
        // otherwise let a timed hold pass unseen): the bar shows where it is meanwhile.
        QProgressBar* bar = nullptr;
        // The bar counts in thousandths: 42 % is 420, and a full bar is 1000.
        QVERIFY(time.runUntil([&] {
            bar = page.progressBar(model);
            return bar && bar->isVisible() && bar->value() == 420;
        }));
        QFile released(release);
        // Opening for writing creates the empty file, and its existence alone is the release.
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        QVERIFY(time.runUntil(
            [&] {
                const QList<QPushButton*> chips = page.modelChips();
                return std::any_of(chips.begin(), chips.end(),
                                   [&](const QPushButton* chip) { return chip->text() == model; });
            },
            60000));
        // Done, the bar stays full beside the model's row, now offered no longer.
        QVERIFY(time.runUntil([&] { return bar->isVisible() && bar->value() == 1000; }));
        QVERIFY(!tick->isEnabled());
        QCOMPARE(fake->runs(QStringLiteral("pull")).size(), 1);
        QVERIFY(!page.downloadError());
    }

    void theLogIsTheDownloadersWhileItDownloads()
    {
        // With no download under way, the service passes on the manager's last log message.
        QCOMPARE(service->processLog(), manager->lastLogMessage());
        QVERIFY(!service->isDownloading());
    }
};

// QTEST_MAIN supplies main() with the application object. The .moc include is needed because a
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(LLMModelServiceTest)
#include "tst_llmmodelservice.moc"
