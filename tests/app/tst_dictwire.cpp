#include "DictationWorld.h"

#include "LogCapture.h"
#include "app/wiring/DictationWiring.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioManager.h"
#include "hud/HUDAuthView.h"
#include "hud/HUDWindow.h"
#include "scheduler/ManualScheduler.h"

#include <QApplication>
#include <QtTest>

namespace {

HUDWindow* visiblePanel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = dynamic_cast<HUDWindow*>(widget); panel && panel->isVisible())
            return panel;
    }
    return nullptr;
}

} // namespace

// The dictation road as the application builds it, without sound: what a start does for a user who is not
// signed in.
class DictationWiringTest : public QObject
{
    Q_OBJECT

    ManualScheduler m_scheduler;

private Q_SLOTS:
    void init() { Scheduler::setShared(&m_scheduler); }
    void cleanup() { Scheduler::setShared(nullptr); }

    void signedOutStartShowsTheSignInPromptAndRecordsNothing()
    {
        DictationWorld world(QStringLiteral("dictwire-signedout"), false);
        world.startServices();
        QVERIFY(!world.auth->isAuthenticated());
        DictationWiring wiring(*world.auth, {.startHotkeys = false});
        QCOMPARE(wiring.hotkeyManager(), nullptr);
        AudioManager& audio = wiring.audioManager();
        QSignalSpy recording(&audio, &AudioManager::isRecordingChanged);
        LogCapture log;

        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        m_scheduler.advance(0.2);
        QVERIFY(log.contains(QStringLiteral("User is not authenticated. Showing sign-in prompt.")));
        HUDWindow* panel = visiblePanel();
        QVERIFY(panel);
        auto* signIn = panel->findChild<HUDAuthView*>();
        QVERIFY(signIn && signIn->isVisible());

        // The prompt goes after its time; nothing was recorded meanwhile.
        m_scheduler.advance(5.0);
        m_scheduler.advance(0.2);
        QTRY_VERIFY(!visiblePanel());
        QVERIFY(recording.isEmpty());
        QVERIFY(!audio.isRecording());
        QVERIFY(!audio.recordingMode().has_value());
        QCOMPARE(audio.audioEngineService().engineState(), AudioEngineState::inactive);
        QVERIFY(world.recordings().isEmpty());
    }
};

QTEST_MAIN(DictationWiringTest)
#include "tst_dictwire.moc"
