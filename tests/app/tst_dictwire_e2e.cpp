#include "../dictation/SpeechFixture.h"
#include "../input/TargetProcess.h"
#include "DictationWorld.h"

#include "LogCapture.h"
#include "app/wiring/DictationWiring.h"
#include "dictation/AudioManager.h"
#include "input/GlobalHotkeyManager.h"
#include "speech/PocketSphinxDecoder.h"

#include <QProcess>
#include <QtTest>

// The whole dictation road as the application builds it: speech played into PulseAudio's virtual
// microphone is recorded, cut at the silence, transcribed by the built-in recogniser (held to a small grammar
// so that its words are certain) and typed into the focused text field of another program.
class DictationRoadTest : public QObject
{
    Q_OBJECT

    QString m_work;
    QString m_played;
    QString m_recognizer;

    static inline const QString first = QStringLiteral("please open the window");
    static inline const QString second = QStringLiteral("send the report tomorrow morning");

    QString m_playedAfterSilence;

    // Plays the two phrases into the microphone at real speed and waits until they are through.
    void speakIntoTheMicrophone() { play(m_played); }

    void play(const QString& file)
    {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=vsink"), file});
        QVERIFY(player.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 60000);
        QCOMPARE(player.exitCode(), 0);
    }

    static bool tapControlAlt()
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt")});
        return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
    }

    // Each phrase ended at a silence, so the second begins a sentence of its own.
    static QString expectedText()
    {
        return QStringLiteral("Please open the window Send the report tomorrow morning ");
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        TALVO_REQUIRE_SERVICE(SpeechFixture::toolsAvailable(), "espeak-ng and sox");
        TALVO_REQUIRE_SERVICE(PocketSphinxDecoder::isInstalled(), "the PocketSphinx English model");
        m_work = TestServices::scratchDir(QStringLiteral("dictwire-e2e-audio"));

        QByteArray pcm = SpeechFixture::silence(0.3);
        for (const QString& phrase : {first, second}) {
            const auto spoken = SpeechFixture::speak(phrase, m_work);
            QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
            pcm += *spoken + SpeechFixture::silence(2.0);
        }
        m_played = m_work + QStringLiteral("/played.wav");
        QVERIFY(SpeechFixture::writeWav(m_played, pcm));
        const auto late = SpeechFixture::speak(first, m_work);
        QVERIFY(late);
        m_playedAfterSilence = m_work + QStringLiteral("/played-after-silence.wav");
        QVERIFY(SpeechFixture::writeWav(m_playedAfterSilence,
                                        SpeechFixture::silence(20.0) + *late + SpeechFixture::silence(2.0)));

        // The built-in recogniser, held to the grammar of the phrases above.
        const QString recognize = TestServices::buildDir() + QStringLiteral("/src/talvo-recognize");
        QVERIFY(QFileInfo(recognize).isExecutable());
        m_recognizer = m_work + QStringLiteral("/recognize-phrases");
        QFile script(m_recognizer);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\nexec '" + recognize.toUtf8() + "' --jsgf '" +
                     TestServices::sourceDir().toUtf8() + "/tests/dictation/fixtures/phrases.gram' \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // First, while no paste of an earlier test is still expected back by the key listener.
    void controlAltTapsStartAndStopTheDictation()
    {
        DictationWorld world(QStringLiteral("dictwire-e2e-hotkey"), true);
        world.startServices(m_recognizer);
        QTRY_VERIFY_WITH_TIMEOUT(world.whisper->preloadedModel().has_value(), 20000);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));

        DictationWiring wiring(*world.auth, {.startHotkeys = true});
        GlobalHotkeyManager* hotkeys = wiring.hotkeyManager();
        QVERIFY(hotkeys);
        QTRY_VERIFY(hotkeys->eventTap());
        AudioManager& audio = wiring.audioManager();
        LogCapture log;

        QVERIFY(tapControlAlt());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AudioManager: Speech recognition started")),
                                 5000);
        QVERIFY(audio.isRecording());
        QCOMPARE(audio.recordingMode(), std::optional(RecordingMode::transcriptionOnly));

        speakIntoTheMicrophone();
        // Under load the detector runs behind the sound; stop once both phrases have been cut and typed.
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), expectedText(), 30000);
        QVERIFY(tapControlAlt());
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isRecording(), 5000);
        QCOMPARE(target.text(), expectedText());
        QTRY_COMPARE(hotkeys->hudState(), GlobalHotkeyManager::HUDState::hidden);
        QTRY_VERIFY_WITH_TIMEOUT(world.recordings().isEmpty(), 10000);
    }

    void startedByTheCoordinatorTheWordsReachTheField()
    {
        DictationWorld world(QStringLiteral("dictwire-e2e-coordinator"), true);
        world.startServices(m_recognizer);
        QTRY_VERIFY_WITH_TIMEOUT(world.whisper->preloadedModel().has_value(), 20000);
        QVERIFY(world.whisper->isReady());
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));

        DictationWiring wiring(*world.auth, {.startHotkeys = false});
        AudioManager& audio = wiring.audioManager();
        LogCapture log;
        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AudioManager: Speech recognition started")),
                                 5000);

        speakIntoTheMicrophone();
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), expectedText(), 30000);
        audio.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isStoppingRecording(), 5000);
        // Every recording of the user's voice is gone once transcribed.
        QTRY_VERIFY_WITH_TIMEOUT(world.recordings().isEmpty(), 10000);
        QCOMPARE(target.text(), expectedText());
    }

    // A dictation left open in silence: the phrase that finally comes is cut together with all the silence
    // before it, and is still typed.
    void aPhraseAfterALongSilenceIsTyped()
    {
        DictationWorld world(QStringLiteral("dictwire-e2e-silence"), true);
        world.startServices(m_recognizer);
        QTRY_VERIFY_WITH_TIMEOUT(world.whisper->preloadedModel().has_value(), 20000);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));

        DictationWiring wiring(*world.auth, {.startHotkeys = false});
        AudioManager& audio = wiring.audioManager();
        LogCapture log;
        audio.setRecordingMode(RecordingMode::transcriptionOnly);
        audio.startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AudioManager: Speech recognition started")),
                                 5000);
        play(m_playedAfterSilence);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Please open the window "), 30000);
        audio.stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isStoppingRecording(), 5000);
    }
};

QTEST_MAIN(DictationRoadTest)
#include "tst_dictwire_e2e.moc"
