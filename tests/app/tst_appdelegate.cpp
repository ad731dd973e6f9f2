#include "AppFixture.h"

#include "app/AppDelegate.h"

#include "LogCapture.h"

#include <QApplication>

// The application delegate's timed work and its answers to activation, on virtual time: the default model
// loader 5.0 s after launch, the model server check when the application becomes active, and the notice that
// it no longer is.
class AppDelegateTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppFixture> f;

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void init()
    {
        f = std::make_unique<AppFixture>(QStringLiteral("appdelegate"));
        // No model server program anywhere: a start of the server fails at once, without a process.
        f->defaults->set(DefaultsKeys::modelServerPath,
                         QString(f->root + QStringLiteral("/no-such-model-server")));
        qunsetenv("TALVO_MODEL_SERVER");
    }

    void cleanup() { f.reset(); }

    void theDefaultModelLoaderStartsFiveSecondsAfterLaunch()
    {
        LogCapture log;
        f->start();
        f->scheduler.advance(AppDelegate::defaultModelLoaderDelay - 0.1);
        QVERIFY(!log.contains(QStringLiteral("🚀 Initializing default model loader")));
        f->scheduler.advance(0.2);
        QVERIFY(log.contains(QStringLiteral("🚀 Initializing default model loader")));
    }

    void becomingActiveChecksTheModelServerOnlyWithLocalModels_data()
    {
        QTest::addColumn<bool>("localModels");
        QTest::newRow("local models off") << false;
        QTest::newRow("local models on, server down") << true;
    }

    void becomingActiveChecksTheModelServerOnlyWithLocalModels()
    {
        QFETCH(bool, localModels);
        f->defaults->set(DefaultsKeys::localLLMEnabled, localModels);
        f->start();
        // Past the launch's own model loading, so only the activation's work is seen.
        f->scheduler.advance(AppDelegate::defaultModelLoaderDelay + 0.1);
        LogCapture log;
        f->talvo->delegate().applicationDidBecomeActive();
        QCOMPARE(log.contains(QStringLiteral("📱 App becoming active - verifying model state")), localModels);
        const QString check =
            QStringLiteral("🚀 App became active, checking if default model needs to be loaded");
        f->scheduler.advance(AppDelegate::activeModelCheckDelay - 0.1);
        QVERIFY(!log.contains(check));
        f->scheduler.advance(0.2);
        QCOMPARE(log.contains(check), localModels);
        // The restarted server fails to start (there is no program); the test ends once it has.
        if (localModels)
            QTRY_VERIFY(log.contains(QStringLiteral("Failed to initialize LLM server")));
        // Readiness probes still waiting for their time limit end here, while the services are there to hear
        // it.
        f->scheduler.advance(10.0);
    }

    void resigningActiveIsPostedOnce()
    {
        f->start();
        int posted = 0;
        QObject observer;
        NotificationCenter::defaultCenter().observe(QStringLiteral("AppWillResignActive"), &observer,
                                                    [&](const Notification& n) {
                                                        ++posted;
                                                        QVERIFY(n.userInfo.isEmpty());
                                                    });
        f->talvo->delegate().applicationWillResignActive();
        QCOMPARE(posted, 1);
    }
};

QTEST_MAIN(AppDelegateTest)
#include "tst_appdelegate.moc"
