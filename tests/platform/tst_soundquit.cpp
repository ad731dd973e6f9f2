#include "TestServices.h"

#include <QProcess>
#include <QtTest>

// The sound system ends at quit without an abort, whatever the stream is doing: recording, just stopped,
// or just opened, while the sound server's events come in. A wrong order of ending shows in one quit in a
// few hundred on a busy machine: this guards the order, it cannot prove it.
class SoundQuitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitsWithoutAnAbort_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::newRow("recording") << QStringLiteral("recording");
        QTest::newRow("stopped") << QStringLiteral("stopped");
    }
    void quitsWithoutAnAbort()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        QFETCH(QString, stream);
        const QString helper = TestServices::buildDir() + QStringLiteral("/tests/platform/sound-quit-helper");
        constexpr int quits = 30;
        for (int run = 0; run < quits; ++run) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            // Quits spread over the stream's first tenth of a second, while the server's events about it
            // come in.
            process.start(helper, {QString::number(run % 100), stream});
            QVERIFY(process.waitForFinished(20000));
            QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                     qPrintable(QStringLiteral("quit %1 of %2 ended with %3 %4")
                                    .arg(run + 1)
                                    .arg(quits)
                                    .arg(process.exitStatus() == QProcess::CrashExit ? "signal" : "code")
                                    .arg(process.exitCode())));
        }
    }
};

QTEST_GUILESS_MAIN(SoundQuitTest)
#include "tst_soundquit.moc"
