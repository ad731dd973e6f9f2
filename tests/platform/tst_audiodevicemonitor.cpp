/*
 * Runs AudioDeviceMonitor against a real sound server, plugging devices in and out by loading and
 * unloading its modules with pactl, and once with no server to reach. The shared scheduler is a
 * manual one that is not advanced here, so its pending count tells how the monitor works: 0 while
 * it follows the server's events, 1 when it waits to read the list by timer.
 */
#include "TestServices.h"
#include "audio/AudioDeviceMonitor.h"
#include "scheduler/ManualScheduler.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Gives the trimmed output, or nothing when the command cannot start, takes over 5 seconds or
// fails. For load-module the output is the module's index, which unload-module takes later. A
// success without output is still a value, so the result of an unload can be checked.
std::optional<QString> pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// The system's device monitor against the session's real sound server.
class AudioDeviceMonitorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;

private Q_SLOTS:
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        // Has to come before a test builds its monitor, so that the monitor finds this scheduler
        // as the shared one.
        Scheduler::setShared(m_scheduler.get());
    }

    void cleanup()
    {
        // The shared pointer is cleared before the scheduler is deleted, or it would point to a
        // dead object.
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void aPluggedInSourceIsNoticedWithoutATimer()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio");
        AudioDeviceMonitor monitor;
        monitor.start();
        QTRY_VERIFY(monitor.followsSoundServer());
        QCOMPARE(m_scheduler->pendingCount(), 0);
        QVERIFY(!monitor.current().contains(QStringLiteral("talvo_plugged")));

        QSignalSpy changed(&monitor, &AudioDeviceMonitor::configurationChanged);
        const QString module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                      QStringLiteral("source_name=talvo_plugged")})
                                   .value_or(QString());
        QVERIFY(!module.isEmpty());
        // A failed check returns from the test at once; the guard then still takes the module out
        // of the session's sound server.
        auto unload = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), module}); });
        // Noticed as fast as the former 1.5 s reading of the list, with no virtual time passing.
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 1500);
        QVERIFY(monitor.current().contains(QStringLiteral("talvo_plugged")));

        // Forgets the signals of plugging in, so that the next wait can be met only by unplugging.
        changed.clear();
        // The unload is now done and checked in the open, and the guard must not try it a second
        // time.
        unload.dismiss();
        QVERIFY(pactl({QStringLiteral("unload-module"), module}));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 1500);
        QVERIFY(!monitor.current().contains(QStringLiteral("talvo_plugged")));
        QCOMPARE(m_scheduler->pendingCount(), 0);
    }

    void anOutputPluggedInIsNoMicrophone()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio");
        AudioDeviceMonitor monitor;
        monitor.start();
        QTRY_VERIFY(monitor.followsSoundServer());

        QSignalSpy changed(&monitor, &AudioDeviceMonitor::configurationChanged);
        // Headphones plugged in: a new output, and with it the sound server's monitor of that output.
        const QString headphones = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=talvo_headphones")})
                                       .value_or(QString());
        QVERIFY(!headphones.isEmpty());
        auto unloadHeadphones = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), headphones}); });
        // A microphone plugged in afterwards marks the moment every event before it has been handled.
        const QString microphone = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                          QStringLiteral("source_name=talvo_after_headphones")})
                                       .value_or(QString());
        QVERIFY(!microphone.isEmpty());
        auto unloadMicrophone = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), microphone}); });
        // Waits for the microphone in the list and not for a number of signals, so that the count
        // below can show one too many.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.current().contains(QStringLiteral("talvo_after_headphones")), 1500);

        // The one change is the microphone's; the headphones, though loaded first, must not have
        // been reported.
        QCOMPARE(changed.count(), 1);
        // The server names an output's monitor after the output, as in talvo_headphones.monitor,
        // so the prefix catches it.
        for (const QString& source : monitor.current())
            QVERIFY2(!source.startsWith(QStringLiteral("talvo_headphones")), qPrintable(source));
    }

    void withoutASoundServerTheListIsRead()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/talvo-no-sound-server");
        auto restore = qScopeGuard([&] {
            // A null value means the variable was not set, which is not the same as set to
            // nothing, so it is removed again.
            if (saved.isNull())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", saved);
        });
        AudioDeviceMonitor monitor;
        monitor.start();
        // The failure to connect may show only after a while, so the pending timer is waited for.
        QTRY_COMPARE(m_scheduler->pendingCount(), 1);
        QVERIFY(!monitor.followsSoundServer());
    }
};

QTEST_GUILESS_MAIN(AudioDeviceMonitorTest)
#include "tst_audiodevicemonitor.moc"
