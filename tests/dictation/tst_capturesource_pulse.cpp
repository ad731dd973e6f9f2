#include "PrivateSoundServer.h"
#include "TestServices.h"

#include "audio/QtCaptureSource.h"
#include "scheduler/ManualScheduler.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

// The microphone stream against a sound server of the test's own, whose only input is made of the monitor
// of a silent output. Suspending that output holds back a new stream's first sound for as long as the test
// wants, as a server waking a device does, without touching the server the other tests share.
class CaptureSourcePulseTest : public QObject
{
    Q_OBJECT

    PrivateSoundServer m_sound;

    bool pactl(const QStringList& arguments) { return !m_sound.pactl(arguments).isEmpty(); }

    bool holdSound(bool held)
    {
        return pactl({QStringLiteral("suspend-sink"), QStringLiteral("quiet"),
                      held ? QStringLiteral("1") : QStringLiteral("0")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(PrivateSoundServer::isAvailable(), "PulseAudio");
        QVERIFY(m_sound.start(QStringLiteral("capturesource-pulse"),
                              {QStringLiteral("module-null-sink sink_name=quiet rate=16000 channels=1")}));
        // A microphone made of the output's monitor (Qt lists no monitors as microphones).
        QVERIFY(pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                       QStringLiteral("master=quiet.monitor"), QStringLiteral("source_name=quietmic")}));
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("quietmic")}));
        // Qt's sound system connects on the first stream, to the server named here.
        qputenv("PULSE_SERVER", m_sound.address().toUtf8());
    }

    void cleanupTestCase() { m_sound.stop(); }

    // Sound that begins well after kStallSeconds (and before kFirstSoundSeconds) comes through the stream
    // that was opened; it is not taken for a broken one.
    void aStreamWhoseFirstSoundIsLateIsKept()
    {
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        const auto resetScheduler = qScopeGuard([] { Scheduler::setShared(nullptr); });
        QVERIFY(holdSound(true));
        auto release = qScopeGuard([this] { holdSound(false); });

        QtCaptureSource source;
        QSignalSpy blocks(&source, &QtCaptureSource::audio);
        QSignalSpy failures(&source, &QtCaptureSource::failed);
        const Result<void> started = source.start();
        QVERIFY2(started, started ? "" : qPrintable(started.error().message));
        for (double waited = 0; waited + QtCaptureSource::kStallSeconds < QtCaptureSource::kFirstSoundSeconds;
             waited += QtCaptureSource::kStallSeconds) {
            QCoreApplication::processEvents();
            scheduler.advance(QtCaptureSource::kStallSeconds);
        }
        QCOMPARE(blocks.size(), 0);
        QCOMPARE(failures.size(), 0);

        release.dismiss();
        QVERIFY(holdSound(false));
        QTRY_VERIFY_WITH_TIMEOUT(!blocks.isEmpty(), 10000);
        QCOMPARE(failures.size(), 0);
        QVERIFY(source.isRunning());
        // From here on the stream is judged on the usual interval.
        scheduler.advance(QtCaptureSource::kStallSeconds);
        QCOMPARE(failures.size(), 0);
    }

    // A stream that never brings any sound has failed all the same, once kFirstSoundSeconds have passed,
    // and says so once.
    void aStreamThatNeverSoundsFailsInTheEnd()
    {
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        const auto resetScheduler = qScopeGuard([] { Scheduler::setShared(nullptr); });
        QVERIFY(holdSound(true));
        const auto release = qScopeGuard([this] { holdSound(false); });

        QtCaptureSource source;
        QSignalSpy failures(&source, &QtCaptureSource::failed);
        QVERIFY(source.start());
        scheduler.advance(QtCaptureSource::kFirstSoundSeconds - QtCaptureSource::kStallSeconds);
        QCOMPARE(failures.size(), 0);
        scheduler.advance(QtCaptureSource::kStallSeconds);
        QCOMPARE(failures.size(), 1);
        scheduler.advance(3 * QtCaptureSource::kStallSeconds);
        QCOMPARE(failures.size(), 1);
    }
};

QTEST_MAIN(CaptureSourcePulseTest)
#include "tst_capturesource_pulse.moc"
