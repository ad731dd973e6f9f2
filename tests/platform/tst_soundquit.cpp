#include "PrivateSoundServer.h"
#include "TestServices.h"

#include <QProcess>
#include <QScopeGuard>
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

    PrivateSoundServer m_sound;

    // A microphone on the test's own server, its default input: the monitor of an output (`held`), or a
    // source of its own; its module's id, or empty when it could not be made.
    QString addMicrophone(bool held)
    {
        const QString module =
            held ? m_sound.pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                  QStringLiteral("master=quiet.monitor"),
                                  QStringLiteral("source_name=quietmic")})
                 : m_sound.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                  QStringLiteral("source_name=quietmic"), QStringLiteral("rate=16000"),
                                  QStringLiteral("channels=1")});
        if (module.isEmpty() ||
            m_sound.pactl({QStringLiteral("set-default-source"), QStringLiteral("quietmic")}).isEmpty())
            return {};
        return module;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(PrivateSoundServer::isAvailable(), "PulseAudio");
        QVERIFY(m_sound.start(QStringLiteral("soundquit-server")));
    }

    void cleanupTestCase() { m_sound.stop(); }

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
            environment.insert(QStringLiteral("PULSE_SERVER"), m_sound.address());
        const auto cleanUp = qScopeGuard([&] {
            for (const QString& module : std::as_const(modules))
                m_sound.pactl({QStringLiteral("unload-module"), module});
        });
        if (server == QStringLiteral("held")) {
            modules << m_sound.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=quiet"), QStringLiteral("rate=16000"),
                                      QStringLiteral("channels=1")});
            QVERIFY(!modules.last().isEmpty());
            modules.prepend(addMicrophone(true));
            QVERIFY(!modules.first().isEmpty());
            QVERIFY(
                !m_sound.pactl({QStringLiteral("suspend-sink"), QStringLiteral("quiet"), QStringLiteral("1")})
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
                QVERIFY(
                    !m_sound
                         .pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                         .contains(QStringLiteral("quietmic")));
        }
    }
};

QTEST_GUILESS_MAIN(SoundQuitTest)
#include "tst_soundquit.moc"
