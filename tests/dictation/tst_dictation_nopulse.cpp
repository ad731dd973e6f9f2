/*
 * Drives the capture source on its own, then the whole recording manager, in a process whose
 * environment leaves sound unusable. The lower tests look at the error that start() returns and at
 * what the device monitor and permission provider report. The last test puts fakes for sign-in,
 * panel and speech decoder around a real AudioManager and follows one failed start through its
 * signals, state getters and panel calls. The environment has to be set before the process starts,
 * as the tests only read it.
 */
#include "AudioFakes.h"
#include "TestServices.h"

#include "audio/AudioDeviceMonitor.h"
#include "audio/QtCaptureSource.h"
#include "defaults/UserDefaults.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioManager.h"
#include "paths/AppPaths.h"
#include "permissions/PermissionManager.h"
#include "system_permissions/LinuxPermissionProvider.h"

#include <QFile>
#include <QtTest>

// The real microphone path with no sound server to talk to (PULSE_SERVER points nowhere): a start fails
// with a clear error and every published state returns to idle.
class DictationWithoutSoundServerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A failed check in initTestCase keeps Qt Test from running the test functions, so a run
        // by hand without the marker in PULSE_SERVER ends here instead of reaching a real sound
        // server.
        QVERIFY2(qEnvironmentVariable("PULSE_SERVER").contains(QStringLiteral("talvo-no-sound-server")),
                 "run through CTest, which points PULSE_SERVER nowhere");
    }

    void captureReportsTheMissingMicrophone()
    {
        QtCaptureSource source;
        const Result<void> started = source.start();
        QVERIFY(!started);
        QVERIFY(started.error().message.contains(QStringLiteral("No microphone")));
        QVERIFY(!source.isRunning());
    }

    // Run as tst_dictation_nosoundmodule, with TALVO_SOUND_MODULE naming no file: the microphone's users say
    // why it cannot be used, and the start goes on without it.
    void aMissingSoundModuleIsNamed()
    {
        if (QFile::exists(qEnvironmentVariable("TALVO_SOUND_MODULE")))
            QSKIP("The sound module is there; tst_dictation_nosoundmodule runs this without it");
        QtCaptureSource source;
        const Result<void> started = source.start();
        QVERIFY(!started);
        QVERIFY2(started.error().message.startsWith(QStringLiteral("The sound module could not be loaded: ")),
                 qPrintable(started.error().message));
        QVERIFY(started.error().message.contains(qEnvironmentVariable("TALVO_SOUND_MODULE")));
        QVERIFY(!source.isRunning());
        QCOMPARE(LinuxPermissionProvider().microphoneStatus(), 2);
        AudioDeviceMonitor monitor;
        monitor.start();
        QVERIFY(!monitor.followsSoundServer());
        QVERIFY(monitor.current().isEmpty());
    }

    void startFailsAndEverythingReturnsToIdle()
    {
        const QString scratch = TestServices::scratchDir(QStringLiteral("nopulse"));
        AppPaths::setRoots({scratch, scratch, scratch + QStringLiteral("/run")});
        UserDefaults defaults(scratch + QStringLiteral("/defaults.conf"));
        FakeSignIn signIn;
        FakePanel panel;
        AudioManagerServices services;
        // The services hold plain pointers to these locals. They are declared before the manager,
        // so they are destroyed after it.
        services.signIn = &signIn;
        services.panel = &panel;
        services.defaults = &defaults;
        services.decoderFactory = [] {
            return std::unique_ptr<SpeechDecoder>(new FakeSpeechDecoder);
        };
        DesktopAudio desktop;
        AudioManager manager(desktop.permissions, desktop.devices, services);
        QVERIFY(!manager.microphonePermissionGranted());
        // Both spies are attached before the start, so a signal sent from inside startRecording()
        // is counted too.
        QSignalSpy failed(&manager, &AudioManager::recordingFailed);
        QSignalSpy recording(&manager, &AudioManager::isRecordingChanged);

        manager.startRecording();
        // The wait runs the event loop, so the failure may arrive after startRecording() has
        // returned; the idle checks below hold only from then on.
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().value<Error>().message.contains(QStringLiteral("sound server")));
        QVERIFY(!manager.isRecording());
        QVERIFY(!manager.isAudioSetupInProgress());
        QVERIFY(!manager.isStoppingRecording());
        QCOMPARE(manager.audioEngineService().engineState(), AudioEngineState::inactive);
        // Compares the full list, so a second show or a missing hide fails. The outer parentheses
        // keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(panel.calls, (QStringList{QStringLiteral("show"), QStringLiteral("hide")}));
        // It rose while the panel showed the set-up, then fell.
        QCOMPARE(recording.size(), 2);
        // The roots are set through static calls and would otherwise outlast this test.
        AppPaths::resetRoots();
    }
};

QTEST_GUILESS_MAIN(DictationWithoutSoundServerTest)
#include "tst_dictation_nopulse.moc"
