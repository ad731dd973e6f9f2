#include "FakePermissionProvider.h"
#include "TestServices.h"

#include "log/Log.h"
#include "permissions/AudioPermissionService.h"
#include "permissions/PermissionManager.h"
#include "scheduler/ManualScheduler.h"
#include "system_permissions/LinuxPermissionProvider.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QtTest>

#include <thread>
#include <utility>

// The switch of the accessibility bus, served by the test on a connection of its own. It answers from the
// test's event loop only, as a bus that is slow to answer would.
class FakeAccessibilityStatus : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled WRITE setEnabled)

public:
    // Tests write this field directly and the property has no change signal, so a provider learns
    // of a switch only by asking again.
    bool enabled = true;
    bool isEnabled() const { return enabled; }
    void setEnabled(bool on) { enabled = on; }
};

// The accessibility bus as a slow one has it, served by the test on a connection of its own: questions are
// answered at once, a request to switch it on only when the test lets it through.
class SlowAccessibilityBus : public QDBusVirtualObject
{
public:
    const QString connectionName = QStringLiteral("slow-accessibility-bus");
    // The process id keeps the name unique, so test programs running at the same time on one
    // session bus don't compete for it.
    const QString service =
        QStringLiteral("org.talvo.test.SlowA11yBus%1").arg(QCoreApplication::applicationPid());
    bool enabled = false;
    // Requests to switch on that have no reply yet. Each kept message carries what is needed to
    // address its reply later.
    QList<QDBusMessage> held;

    // The object is registered before the service name, so whoever sees the name can already reach
    // the object. False means that one of the two steps failed.
    bool serve()
    {
        QDBusConnection serving = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        return serving.registerVirtualObject(QStringLiteral("/org/a11y/bus"), this) &&
               serving.registerService(service);
    }
    ~SlowAccessibilityBus() override
    {
        // Constructing a connection from its name finds the one opened in serve. The service goes
        // first, while that connection is still open.
        QDBusConnection(connectionName).unregisterService(service);
        QDBusConnection::disconnectFromBus(connectionName);
    }

    QString introspect(const QString&) const override { return {}; }
    // Calls are told apart by member name alone; the interface and property asked for aren't
    // checked. Returning false leaves the call to Qt, which answers it with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // A property read must return a D-Bus variant, hence the QDBusVariant inside the QVariant.
        if (message.member() == QLatin1String("Get"))
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(enabled))));
        if (message.member() != QLatin1String("Set"))
            return false;
        // The message counts as handled though nothing is sent yet. Returning false here would
        // make Qt send an error at once, and the request would no longer be pending.
        held << message;
        return true;
    }

    void answerHeld(bool switchOn)
    {
        // Emptying the list first means each held request is answered exactly once, even if this
        // is called again.
        for (const QDBusMessage& message : std::exchange(held, {})) {
            // The state changes before the reply goes out, so a question asked on receipt of the
            // reply sees the new value. A refusal leaves the state as it was and never switches it
            // off.
            enabled = enabled || switchOn;
            QDBusConnection(connectionName)
                .send(switchOn
                          ? message.createReply()
                          : message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("refused")));
        }
    }

    // Replies from the bus come in the order it sent them: once a question sent now is answered, every
    // earlier reply has been delivered.
    void waitForEarlierReplies() const
    {
        // The question goes out on the shared session connection, not on the serving one. The
        // order of replies holds per connection, so this covers replies sent to that same
        // connection.
        QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
        const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get);
        // Waiting here spins the event loop, which also lets this object receive and answer the
        // question. A blocking call would stop the very thread that has to reply.
        QTRY_VERIFY(call.isFinished());
    }
};

// Permission checks and requests against a provider the test controls, and the Linux answers.
class PermissionsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;
    // Owned by m_manager and valid only between init and cleanup. Tests use it to set the
    // desktop's answers and to read what was asked of it.
    FakePermissionProvider* m_provider = nullptr;
    std::unique_ptr<PermissionManager> m_manager;
    QStringList m_log;

    // Waits for the answers to the questions still asked in the background: a question left open when the
    // test program ends is reported as a leak by the sanitizer build.
    static void answerOpenQuestions()
    {
        // The search goes through all descendants of the application object, so it sees the
        // watchers parented there, and it passes at once when there are none.
        QTRY_VERIFY(QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher*>().isEmpty());
    }

private Q_SLOTS:
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        // The shared scheduler is set before the manager is built, so the manager can't pick up
        // another one at any point of its life.
        Scheduler::setShared(m_scheduler.get());
        auto provider = std::make_unique<FakePermissionProvider>();
        // The pointer must be taken before the move below, which leaves the local unique_ptr
        // empty.
        m_provider = provider.get();
        m_manager = std::make_unique<PermissionManager>(std::move(provider));
        m_log.clear();
        Log::setSink([this](const QString&, const QString& line) { m_log << line; });
    }

    void cleanup()
    {
        // Teardown runs in reverse: the sink, which captures this object, goes first, then the
        // manager while its scheduler still exists, and the scheduler is destroyed only once it is
        // no longer shared.
        Log::setSink({});
        m_manager.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    // Only status 0 leads to a prompt. Refusing that prompt doesn't open the settings pane,
    // whereas 1 and 2 open it without prompting. Status 9 is refused with neither, and its prompt
    // answer of true would expose a prompt made by mistake.
    void microphoneRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("promptAnswer");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("paneOpened");
        QTest::newRow("not determined, refused") << 0 << false << false << 1 << false;
        QTest::newRow("not determined, allowed") << 0 << true << true << 1 << false;
        QTest::newRow("restricted") << 1 << false << false << 0 << true;
        QTest::newRow("denied") << 2 << false << false << 0 << true;
        QTest::newRow("authorised") << 3 << false << true << 0 << false;
        QTest::newRow("unrecognised") << 9 << true << false << 0 << false;
    }

    void microphoneRequest()
    {
        QFETCH(int, status);
        QFETCH(bool, promptAnswer);
        QFETCH(bool, granted);
        QFETCH(int, prompts);
        QFETCH(bool, paneOpened);
        m_provider->microphone = status;
        m_provider->promptAnswer = promptAnswer;
        // An optional tells "no answer yet" from "answered false", which a plain bool couldn't.
        std::optional<bool> answer;
        m_manager->requestMicrophonePermission([&](bool g) { answer = g; });
        QVERIFY(!answer); // never before the call returns
        m_scheduler->runDue();
        QCOMPARE(answer, std::optional(granted));
        QCOMPARE(m_provider->microphonePrompts, prompts);
        QCOMPARE(m_provider->opened.contains(PermissionPane::microphone), paneOpened);
        // The status is the second line logged by the request. value() gives an empty string if
        // the line is absent, so the comparison fails instead of reading out of range.
        QCOMPARE(m_log.value(1), QStringLiteral("🎤 Current microphone status: %1").arg(status));
    }

    // The prompt answers with a status here, not a bool, and the numbers differ from the
    // microphone's: 2 is restricted here but denied there. A refused prompt (0, then 1) does open
    // the settings pane, unlike a refused microphone prompt.
    void speechRecognitionRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("promptAnswer");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("paneOpened");
        QTest::newRow("not determined, refused") << 0 << 1 << false << true;
        QTest::newRow("not determined, allowed") << 0 << 3 << true << false;
        QTest::newRow("restricted") << 2 << 3 << false << true;
        QTest::newRow("authorised") << 3 << 3 << true << false;
    }

    void speechRecognitionRequest()
    {
        QFETCH(int, status);
        QFETCH(int, promptAnswer);
        QFETCH(bool, granted);
        QFETCH(bool, paneOpened);
        m_provider->speech = status;
        m_provider->speechPromptAnswer = promptAnswer;
        std::optional<bool> answer;
        m_manager->requestSpeechRecognitionPermission([&](bool g) { answer = g; });
        m_scheduler->runDue();
        QCOMPARE(answer, std::optional(granted));
        QCOMPARE(m_provider->opened.contains(PermissionPane::speechRecognition), paneOpened);
    }

    // Even trust that already exists is reported only after the half second, so callers see the
    // same timing in every row.
    void accessibilityRequestAnswersAfterHalfASecond_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("grantedMeanwhile");
        QTest::addColumn<bool>("granted");
        QTest::newRow("already trusted") << true << false << true;
        QTest::newRow("switched on by the request") << false << true << true;
        QTest::newRow("stays off") << false << false << false;
    }

    void accessibilityRequestAnswersAfterHalfASecond()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, grantedMeanwhile);
        QFETCH(bool, granted);
        m_provider->trusted = trusted;
        // Lets the request itself switch trust on, so the answer has to reflect the state after
        // the request and not the one before it.
        m_provider->trustAfterRequest = grantedMeanwhile;
        std::optional<bool> answer;
        m_manager->requestAccessibilityPermission([&](bool g) { answer = g; });
        m_scheduler->advance(0.49);
        QVERIFY(!answer);
        // Together with the 0.49 above this reaches exactly 0.5, which pins the delay from both
        // sides.
        m_scheduler->advance(0.01);
        QCOMPARE(answer, std::optional(granted));
        // The settings pane opens exactly when the final answer is no.
        QCOMPARE(m_provider->opened.contains(PermissionPane::accessibility), !granted);
    }

    void answersFromOtherThreadsArriveOnTheMainThread()
    {
        struct ThreadedProvider : FakePermissionProvider
        {
            void promptMicrophone(std::function<void(bool)> answer) override
            {
                // The callback is copied into the thread, which is detached and may outlive this
                // call.
                std::thread([answer] { answer(true); }).detach();
            }
        };
        auto provider = std::make_unique<ThreadedProvider>();
        // An undetermined status is what makes the manager prompt, and so reach the threaded
        // override.
        provider->microphone = 0;
        PermissionManager manager(std::move(provider));
        QThread* answeredOn = nullptr;
        manager.requestMicrophonePermission([&](bool) { answeredOn = QThread::currentThread(); });
        // The other thread may hand over its answer at any moment, so the scheduler is run again
        // on each retry. One single run could come too early and miss it.
        QTRY_VERIFY([&] {
            m_scheduler->runDue();
            return answeredOn != nullptr;
        }());
        QCOMPARE(answeredOn, QThread::currentThread());
    }

    // A denied microphone normally opens the settings pane. When the provider can't open it, the
    // manager must emit one signal with the pane and a text that isn't empty.
    void missingSettingsPlaceIsExplained()
    {
        m_provider->microphone = 2;
        m_provider->canOpen = false;
        // The spy is attached before the request, since it records only signals emitted after it
        // was made.
        QSignalSpy explained(m_manager.get(), &PermissionManager::explanationNeeded);
        m_manager->requestMicrophonePermission([](bool) {});
        m_scheduler->runDue();
        QCOMPARE(explained.size(), 1);
        QCOMPARE(explained.first().at(0).value<PermissionPane>(), PermissionPane::microphone);
        QVERIFY(!explained.first().at(1).toString().isEmpty());
    }

    void mirrorReflectsTheDesktopFromTheStart()
    {
        m_provider->microphone = 3;
        m_provider->trusted = true;
        // Both values must be read while the service is built: no request is made and the
        // scheduler isn't run before the two checks that follow.
        AudioPermissionService service(*m_manager);
        QVERIFY(service.microphonePermissionGranted());
        QVERIFY(service.accessibilityPermissionGranted());
        // The desktop changes behind the service's back. The request has to pass on the refusal
        // and also bring the mirrored value down from true to false.
        m_provider->microphone = 2;
        std::optional<bool> answer;
        service.requestMicrophonePermission([&](bool g) { answer = g; });
        m_scheduler->runDue();
        QCOMPARE(answer, std::optional(false));
        QVERIFY(!service.microphonePermissionGranted());
        QVERIFY(m_log.contains(QStringLiteral("Microphone permission granted: false")));
    }

    // The desktop value may be a colon-separated list, as "ubuntu:GNOME" is, and one matching
    // entry is enough to choose that desktop's program.
    void settingsCommandsFollowTheDesktop_data()
    {
        QTest::addColumn<PermissionPane>("pane");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("first");
        QTest::newRow("GNOME microphone") << PermissionPane::microphone << "ubuntu:GNOME"
                                          << "gnome-control-center";
        QTest::newRow("KDE accessibility") << PermissionPane::accessibility << "KDE"
                                           << "systemsettings";
        QTest::newRow("other desktop microphone") << PermissionPane::microphone << "XFCE"
                                                  << "pavucontrol";
        QTest::newRow("other desktop accessibility") << PermissionPane::accessibility << "XFCE"
                                                     << "";
        QTest::newRow("speech model") << PermissionPane::speechRecognition << "GNOME"
                                      << "";
    }

    void settingsCommandsFollowTheDesktop()
    {
        QFETCH(PermissionPane, pane);
        QFETCH(QString, desktop);
        QFETCH(QString, first);
        const auto commands = LinuxPermissionProvider::settingsCommands(pane, desktop);
        // Only the program of the first command is compared, so later fallbacks aren't pinned. The
        // emptiness check keeps first() from being called on an empty list.
        QCOMPARE(commands.isEmpty() ? QString() : commands.first().program, first);
    }

    void accessibilityIsAskedWithoutWaitingForTheBus()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasSessionBus(), "a D-Bus session bus");
        const QString connectionName = QStringLiteral("fake-accessibility-bus");
        QDBusConnection serving = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        const QString service =
            QStringLiteral("org.talvo.test.A11yBus%1").arg(QCoreApplication::applicationPid());
        FakeAccessibilityStatus status;
        // Exporting all properties is what lets a D-Bus read reach IsEnabled. The object is in
        // place before the service name is claimed.
        QVERIFY(serving.registerObject(QStringLiteral("/org/a11y/bus"), &status,
                                       QDBusConnection::ExportAllProperties));
        QVERIFY(serving.registerService(service));
        {
            LinuxPermissionProvider provider(service);
            QList<bool> announced;
            // The observer is installed before the first question, so the answer to that question
            // can't go unannounced.
            provider.observeAccessibilityTrust([&announced](bool trusted) { announced << trusted; });
            // The bus cannot answer while the question waits: the answer comes later, and is announced.
            QVERIFY(!provider.isAccessibilityTrusted());
            QTRY_COMPARE(announced, QList<bool>{true});
            QVERIFY(provider.isAccessibilityTrusted());
            // Switched off: the next question gets the last answer at once, the new one follows.
            status.enabled = false;
            QVERIFY(provider.isAccessibilityTrusted());
            // The retries spin the event loop that delivers the new answer. The list must be
            // exactly true, then false, so a repeated answer with the same value isn't announced
            // again.
            QTRY_COMPARE(announced, (QList<bool>{true, false}));
            QVERIFY(!provider.isAccessibilityTrusted());
        }
        // The last check above can leave a question open, so this wait comes while the service
        // that answers it is still registered.
        answerOpenQuestions();
        serving.unregisterService(service);
        QDBusConnection::disconnectFromBus(connectionName);
    }

    // An answer within the half second is still held back until it has passed. A later one decides
    // the request only when it arrives, whether it is yes or no.
    void slowBusAnswersTheRequest_data()
    {
        QTest::addColumn<bool>("answeredInTime");
        QTest::addColumn<bool>("switchedOn");
        QTest::newRow("switched on within half a second") << true << true;
        QTest::newRow("switched on later") << false << true;
        QTest::newRow("refused later") << false << false;
    }

    void slowBusAnswersTheRequest()
    {
        QFETCH(bool, answeredInTime);
        QFETCH(bool, switchedOn);
        TALVO_REQUIRE_SERVICE(TestServices::hasSessionBus(), "a D-Bus session bus");
        qputenv("XDG_CURRENT_DESKTOP", "none"); // no settings program: opening the pane is explained
        // Declared outside the inner block so that the bus outlives the manager and its provider,
        // and can still answer the questions they leave behind.
        SlowAccessibilityBus bus;
        QVERIFY(bus.serve());
        {
            PermissionManager manager(std::make_unique<LinuxPermissionProvider>(bus.service));
            QSignalSpy paneOpened(&manager, &PermissionManager::explanationNeeded);
            std::optional<bool> answer;
            manager.requestAccessibilityPermission([&](bool granted) { answer = granted; });
            // The request must have reached the bus before the clock moves, otherwise there would
            // be nothing to answer in the rows that reply in time.
            QTRY_COMPARE(bus.held.size(), 1);
            if (answeredInTime) {
                bus.answerHeld(switchedOn);
                // Makes sure the reply has been delivered before the manual clock approaches 0.5.
                // Without it, the early rows could turn into late ones depending on bus speed.
                bus.waitForEarlierReplies();
            }
            m_scheduler->advance(0.49);
            QVERIFY(!answer);
            m_scheduler->advance(0.01);
            if (!answeredInTime) {
                // Half a second has passed with the request still open, and the manager must keep
                // waiting instead of reporting a refusal.
                QVERIFY(!answer);
                bus.answerHeld(switchedOn);
            }
            // A late answer needs only the event loop, as the scheduler isn't moved again. In the
            // row that was answered in time, the value is already there.
            QTRY_COMPARE(answer, std::optional(switchedOn));
            // With no settings program available, each attempt to open the pane shows up as one
            // explanation: none after a yes, one after a refusal.
            QCOMPARE(paneOpened.size(), switchedOn ? 0 : 1);
            QCOMPARE(manager.checkAccessibilityPermission(), switchedOn);
        }
        answerOpenQuestions();
    }

    void aRequestOpenWhenTheProviderGoesCallsNothing()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasSessionBus(), "a D-Bus session bus");
        SlowAccessibilityBus bus;
        QVERIFY(bus.serve());
        // The counter lives outside the block because the callback refers to it and the reply
        // arrives after the provider is gone.
        int settled = 0;
        {
            LinuxPermissionProvider provider(bus.service);
            // The false result says that the request isn't settled yet and the callback is still
            // to come.
            QVERIFY(!provider.requestAccessibilityTrust([&settled](bool) { ++settled; }));
            QTRY_COMPARE(bus.held.size(), 1);
        }
        bus.answerHeld(true);
        // Ensures that the late reply has really arrived. Otherwise a count of zero could just
        // mean that it was still on its way.
        bus.waitForEarlierReplies();
        QCOMPARE(settled, 0);
        answerOpenQuestions();
    }

    void accessibilityBusIsTheTrust()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        LinuxPermissionProvider provider;
        // scripts/test switches the bus on, as a request would.
        std::optional<bool> settled;
        // True means that the request settled during the call. The callback has already run by
        // then, which is why the next line checks its value without spinning the event loop.
        QVERIFY(provider.requestAccessibilityTrust([&settled](bool trusted) { settled = trusted; }));
        QCOMPARE(settled, std::optional(true));
        QVERIFY(provider.isAccessibilityTrusted());
        answerOpenQuestions();
    }

    // The desktop's own answers about dictation: the sound server's (virtual) microphone grants the
    // microphone, and speech detection is there with PocketSphinx installed.
    void theSoundServerAndPocketSphinxAnswerForDictation()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio");
        LinuxPermissionProvider provider;
        QCOMPARE(provider.microphoneStatus(), 3);
        std::optional<bool> microphone;
        // The answer is expected before the call returns, with no waiting and no scheduler
        // involved. Deferring it to a later thread is left to PermissionManager.
        provider.promptMicrophone([&microphone](bool granted) { microphone = granted; });
        QCOMPARE(microphone, std::optional(true));
        QCOMPARE(provider.speechRecognitionStatus(), 3);
        std::optional<int> speech;
        // The speech prompt passes on the status number, so success is 3 here, where the
        // microphone prompt gives true.
        provider.promptSpeechRecognition([&speech](int status) { speech = status; });
        QCOMPARE(speech, std::optional(3));
    }
};

// Runs on a QCoreApplication, which needs no display but still supplies the event loop that the
// D-Bus tests depend on.
QTEST_GUILESS_MAIN(PermissionsTest)
#include "tst_permissions.moc"
