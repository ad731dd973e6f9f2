#include "TestServices.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

// The sound system ends at quit without an abort, whatever the stream is doing: recording, just stopped, just
// opened, waiting for a first sound that the server holds back, or broken because its device went, while the
// sound server's events come in. A wrong order of ending shows in one quit in a few hundred on a busy
// machine: this guards the order, it cannot prove it. The held and the broken streams record from a sound
// server of the test's own, without touching the one the other tests share: holding back an output whose
// monitor is the microphone delays a stream's first sound, as a server waking a device does; a microphone
// that is the server's only input takes the stream with it when it goes (with another input there, the
// server would move the stream to it).
class SoundQuitTest : public QObject
{
    Q_OBJECT

    QProcess m_server;
    QString m_address;

    QString pactl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), m_address} + arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return {};
        const QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return answer.isEmpty() ? QStringLiteral("ok") : answer;
    }

    // A microphone on the test's own server, its default input: the monitor of an output (`held`), or a
    // source of its own; its module's id, or empty when it could not be made.
    QString addMicrophone(bool held)
    {
        const QString module =
            held ? pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                          QStringLiteral("master=quiet.monitor"), QStringLiteral("source_name=quietmic")})
                 : pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                          QStringLiteral("source_name=quietmic"), QStringLiteral("rate=16000"),
                          QStringLiteral("channels=1")});
        if (module.isEmpty() ||
            pactl({QStringLiteral("set-default-source"), QStringLiteral("quietmic")}).isEmpty())
            return {};
        return module;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
                                  !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty(),
                              "PulseAudio");
        const QString work = TestServices::scratchDir(QStringLiteral("soundquit-server"));
        const QString socket = work + QStringLiteral("/native");
        m_address = QStringLiteral("unix:") + socket;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), work);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), work);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        // Off the session bus, where the shared server holds PulseAudio's name.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        QVERIFY(m_server.waitForStarted(5000));
        QVERIFY(QTest::qWaitFor([&] { return !pactl({QStringLiteral("info")}).isEmpty(); }, 20000));
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
        }
    }

    void quitsWithoutAnAbort_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("server");
        QTest::newRow("recording") << QStringLiteral("recording") << QStringLiteral("shared");
        QTest::newRow("stopped") << QStringLiteral("stopped") << QStringLiteral("shared");
        QTest::newRow("waiting for a late first sound")
            << QStringLiteral("recording") << QStringLiteral("held");
        QTest::newRow("its device gone") << QStringLiteral("gone") << QStringLiteral("own");
    }
    void quitsWithoutAnAbort()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        QFETCH(QString, stream);
        QFETCH(QString, server);
        const QString helper = TestServices::buildDir() + QStringLiteral("/tests/platform/sound-quit-helper");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QStringList modules;
        if (server != QStringLiteral("shared"))
            environment.insert(QStringLiteral("PULSE_SERVER"), m_address);
        const auto cleanUp = qScopeGuard([&] {
            for (const QString& module : std::as_const(modules))
                pactl({QStringLiteral("unload-module"), module});
        });
        if (server == QStringLiteral("held")) {
            modules << pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=quiet"), QStringLiteral("rate=16000"),
                              QStringLiteral("channels=1")});
            QVERIFY(!modules.last().isEmpty());
            modules.prepend(addMicrophone(true));
            QVERIFY(!modules.first().isEmpty());
            QVERIFY(!pactl({QStringLiteral("suspend-sink"), QStringLiteral("quiet"), QStringLiteral("1")})
                         .isEmpty());
        }
        constexpr int quits = 30;
        for (int run = 0; run < quits; ++run) {
            QString microphone;
            if (stream == QStringLiteral("gone")) {
                QVERIFY(!(microphone = addMicrophone(false)).isEmpty());
                modules << microphone;
            }
            QProcess process;
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            // Quits spread over the stream's first tenth of a second (the broken one's: over the tenth of a
            // second after it broke), while the server's events about it come in.
            QStringList arguments{QString::number(run % 100), stream};
            if (stream == QStringLiteral("gone"))
                arguments << microphone;
            process.start(helper, arguments);
            QVERIFY(process.waitForFinished(20000));
            QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                     qPrintable(QStringLiteral("quit %1 of %2 ended with %3 %4")
                                    .arg(run + 1)
                                    .arg(quits)
                                    .arg(process.exitStatus() == QProcess::CrashExit ? "signal" : "code")
                                    .arg(process.exitCode())));
            // The device went with the stream: the server no longer lists it.
            if (stream == QStringLiteral("gone"))
                QVERIFY(!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                             .contains(QStringLiteral("quietmic")));
        }
    }
};

QTEST_GUILESS_MAIN(SoundQuitTest)
#include "tst_soundquit.moc"
