// The meeting notes and the dictation road as the application builds them, with a virtual microphone, a
// driven speech decoder, virtual time and a slow recogniser: a meeting and a dictation whose recordings
// overlap in the line of segments each keep their own words.
#include "DictationWorld.h"

#include "FakeNotificationServer.h"
#include "FakeProgram.h"
#include "LogCapture.h"
#include "SmallDisk.h"
#include "SpokenWords.h"
#include "SttServiceFake.h"
#include "app/QuitOnSignal.h"
#include "app/wiring/AudioManagerMeetingRecorder.h"
#include "app/wiring/AudioManagerRecordingCoordinator.h"
#include "app/wiring/AuthenticationSignInState.h"
#include "app/wiring/DictationQuitWait.h"
#include "app/wiring/DictationWiring.h"
#include "app/wiring/MeetingWiring.h"
#include "defaults/DefaultsKeys.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioError.h"
#include "dictation/AudioManager.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/DictationProblem.h"
#include "dictation/SpeechToTextUploader.h"
#include "dictation/WhisperError.h"
#include "hud/AudioHUDService.h"
#include "input/GlobalHotkeyManager.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "pasteboard/Pasteboard.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include "../dictation/AudioFakes.h"
#include "../dictation/RecordingReceivers.h"
#include "../input/HotkeyFakes.h"
#include "../input/InsertionFakes.h"
#include "../input/TargetProcess.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSessionManager>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <optional>

#include <unistd.h>

namespace {

// How long the recogniser takes for each phrase, on the wall clock: the segments of a recording are still
// waiting when the next recording starts.
constexpr int recogniserMs = 400;

// The dictation road and the meeting notes of one world, a recogniser that hears the words said into the
// microphone, and what is typed.
struct MeetingRoad
{
    // `hotkeys`: the dictation hotkeys are built (not listened for: a test presses them through the
    // wiring's hotkey manager).
    MeetingRoad(const QString& name, ManualScheduler& scheduler,
                double quitWaitLimit = MeetingTailKeeper::quitWaitLimit, bool hotkeys = false,
                bool xServerKeys = false)
        : world(name, true)
        , recognizer(world.root + QStringLiteral("/bin"), QStringLiteral("whisper-cli"))
        , scheduler(scheduler)
        , typed(journal)
        , quitWaitLimit(quitWaitLimit)
        , hotkeys(hotkeys)
    {
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        FakeProgram::Rule hears;
        hears.whenArgs = {QStringLiteral("-otxt")};
        hears.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("{said}")}};
        hears.delayMs = recogniserMs;
        rules = {preload, hears};
        recognizer.setRules(rules);
        mic.pcm = QByteArray(16000 * 2 * 120, '\0');
        // `xServerKeys`: the keys go to the X server, where a real program's field reads the pastes.
        if (!xServerKeys)
            world.keys = &keys;
        world.startServices(recognizer.path());
        startProgram();
    }

    ~MeetingRoad() { endProgram(); }

    // What a start of the program builds on the world's services.
    void startProgram()
    {
        wiring = std::make_unique<DictationWiring>(
            world.wiringServices(), DictationWiring::Options{.startHotkeys = hotkeys,
                                                             .captureFactory = mic.factory(),
                                                             .decoderFactory = decoders.factory()});
        world.router->setTextInsertion(&typed);
        meetings =
            std::make_unique<MeetingWiring>(*wiring, *world.whisper, *world.auth, nullptr, quitWaitLimit);
        world.router->setMeetingNoteManager(&meetings->manager());
    }

    // The program's process ends: its speech model goes with it, and the recogniser runs it started (their
    // parent's death signal); the next start checks the model afresh.
    void endProcess()
    {
        endProgram();
        world.restartRecognition();
    }

    void endProgram()
    {
        world.router->setMeetingNoteManager(nullptr);
        meetings.reset();
        world.router->setTextInsertion(nullptr);
        wiring.reset();
    }

    QStringList keptFiles() const
    {
        QStringList files;
        for (const KeptMeetingAudio::Tail& tail : KeptMeetingAudio(KeptMeetingAudio::defaultFolder()).tails())
            files << tail.files;
        return files;
    }

    AudioManager& audio() const { return wiring->audioManager(); }
    MeetingNoteManager& manager() const { return meetings->manager(); }

    // `words` said into the microphone, which the recogniser hears in whatever audio holds them.
    void speak(const QString& words)
    {
        // The sound server opens the stream in its own time, which a busy machine makes long.
        QTRY_VERIFY_WITH_TIMEOUT(audio().audioEngineService().audioEngine() &&
                                     audio().audioEngineService().audioEngine()->isRunning(),
                                 10000);
        CaptureSource* microphone = audio().audioEngineService().audioEngine();
        Q_EMIT microphone->audio(SpokenWords::marker(words));
        decoders.last()->say(words.split(u' '));
        scheduler.advance(0.5);
    }

    // The recogniser takes `factor` times the length of the audio it is given, on the wall clock.
    void recogniserIsSlowerThanSpeech(double factor)
    {
        rules.last().slowerThanSpeech = factor;
        recognizer.setRules(rules);
    }

    // The recogniser takes `ms` on the wall clock over audio that holds `words`.
    void recogniserTakes(const QString& words, int ms)
    {
        FakeProgram::Rule slow = rules.last();
        slow.whenSaid = words;
        slow.delayMs = ms;
        rules.insert(rules.size() - 1, slow);
        recognizer.setRules(rules);
    }

    void startDictation()
    {
        audio().setRecordingMode(RecordingMode::transcriptionOnly);
        audio().startRecording();
        scheduler.advance(0.6);
    }

    MeetingNotePtr newNote()
    {
        MeetingNotePtr made;
        manager().createMeetingNote(QStringLiteral("Standup"), {}, [&](MeetingNotePtr note) { made = note; });
        if (!QTest::qWaitFor([&] { return made != nullptr; }, 5000))
            return nullptr;
        return made;
    }

    DictationWorld world;
    FakeProgram recognizer;
    QList<FakeProgram::Rule> rules;
    ManualScheduler& scheduler;
    VirtualMicrophone mic;
    DecoderFactory decoders;
    FakeKeyInjector keys;
    ReceiverJournal journal;
    RecordingInserter typed;
    double quitWaitLimit;
    bool hotkeys;
    std::unique_ptr<DictationWiring> wiring;
    std::unique_ptr<MeetingWiring> meetings;
};

// Puts the person's copy on the clipboard, in formats of several kinds (text, rich text, a picture and one
// of their own program's); what was put there.
QList<QPair<QString, QByteArray>> copyTheirs()
{
    const QList<QPair<QString, QByteArray>> theirs = {
        {QStringLiteral("text/plain"), QByteArray("the person's text")},
        {QStringLiteral("text/html"), QByteArray("<b>the person's</b> text")},
        {QStringLiteral("image/png"), QByteArray::fromHex("89504e470d0a1a0a") + "the picture"},
        {QStringLiteral("application/x-their-own"), QByteArray("bytes of their own")}};
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : theirs)
        data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
    return theirs;
}

} // namespace

class MeetingWiringTest : public QObject
{
    Q_OBJECT

    ManualScheduler m_scheduler;
    FakeWorkspace m_workspace;

    void advance(double seconds) { m_scheduler.advance(seconds); }

    // A meeting of two phrases, stopped while the recogniser still hears the second one (for ten minutes).
    MeetingNotePtr stoppedWhileTheLastWordsAreHeard(MeetingRoad& road)
    {
        const MeetingNotePtr note = road.newNote();
        if (!note)
            return note;
        road.manager().startRecording(note);
        advance(0.6);
        // The first words take the recogniser ten minutes: they are still being heard at any quit.
        road.recogniserTakes(QStringLiteral("first words"), 600'000);
        road.speak(QStringLiteral("first words"));
        advance(1.6);
        road.speak(QStringLiteral("second words"));
        road.manager().stopRecording(note);
        return note;
    }

    // Quit, with the clock running on until quit's wait ends at its limit.
    void quitPastTheWaitLimit(MeetingRoad& road)
    {
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] { advance(0.1); });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
    }

    // A meeting whose last words quit could not wait for: they are kept as audio, two recordings. Nothing
    // when a step fails.
    MeetingNotePtr keptAtAQuit(MeetingRoad& road)
    {
        if (!QTest::qWaitFor([&] { return road.world.whisper->isReady(); }))
            return nullptr;
        const MeetingNotePtr note = stoppedWhileTheLastWordsAreHeard(road);
        if (!note)
            return nullptr;
        quitPastTheWaitLimit(road);
        return road.keptFiles().size() == 2 ? note : nullptr;
    }

    // The note of this start with the id.
    static MeetingNotePtr listed(MeetingRoad& road, const QString& id)
    {
        for (const MeetingNotePtr& note : road.manager().meetingNotes())
            if (note->id() == id)
                return note;
        return nullptr;
    }

    // A start whose recogniser hears "kept words" in each kept recording: they go into the note with the id,
    // the one this start lists, and nothing of them stays behind.
    void aStartTranscribesTheKeptWords(MeetingRoad& road, const QString& id)
    {
        FakeProgram::Rule working;
        working.whenArgs = {QStringLiteral("-otxt")};
        working.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("kept words")}};
        road.rules = {road.rules.first(), working};
        road.recognizer.setRules(road.rules);
        LogCapture log;
        road.startProgram();
        QTRY_VERIFY(!road.manager().isLoading());
        const MeetingNotePtr note = listed(road, id);
        QVERIFY(note);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")), 20000);
        QCOMPARE(note->transcript(), QStringLiteral("kept words\n\nkept words"));
        // Each kept recording goes once its words are in the note's file.
        QTRY_COMPARE(road.keptFiles(), QStringList());
        QTRY_COMPARE(QDir(KeptMeetingAudio::defaultFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                     QStringList());
        road.meetings->storage().waitForIdle();
        const auto stored =
            road.meetings->storage().parseMeetingNoteFile(*road.meetings->storage().fileURL(id));
        QVERIFY(stored);
        QCOMPARE(stored->data.transcript, QStringLiteral("kept words\n\nkept words"));
        QTRY_COMPARE(road.world.recordings(), QStringList());
    }

private Q_SLOTS:
    void init()
    {
        Scheduler::setShared(&m_scheduler);
        // Off the X server, the window with the keyboard is one program's that stays: the X server of the run
        // is another test's, whose windows come and go.
        if (QGuiApplication::platformName() != u"xcb")
            Workspace::setShared(&m_workspace);
    }
    void cleanup()
    {
        Scheduler::setShared(nullptr);
        Workspace::setShared(nullptr);
    }

    // Stop Recording while the meeting's first phrase is still being transcribed and its second is still
    // being said, and a dictation at once: both phrases go into the note, the dictated one is typed, and the
    // meeting is over only when its own last words are in.
    void aDictationStartedAtTheStopTakesNothingFromTheMeeting_data()
    {
        QTest::addColumn<double>("saidAfter"); // after the dictation's start
        QTest::newRow("said at once, while the meeting's last file is open") << 0.0;
        QTest::newRow("said a moment later") << 0.3;
    }
    void aDictationStartedAtTheStopTakesNothingFromTheMeeting()
    {
        QFETCH(double, saidAfter);
        MeetingRoad road(QStringLiteral("meetingwire-tail"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);

        road.manager().startRecording(note);
        advance(0.6);
        QVERIFY(road.audio().isRecording());
        road.speak(QStringLiteral("first words"));
        advance(1.6); // the silence after it cuts the phrase off; it waits for the recogniser
        road.speak(QStringLiteral("second words"));
        road.manager().stopRecording(note);
        advance(0.05);
        QVERIFY(!road.audio().isRecording());

        road.startDictation();
        QVERIFY(road.audio().isRecording());
        QVERIFY(road.audio().recordingService().isStoppingRecording() || saidAfter > 0);
        advance(saidAfter);
        road.speak(QStringLiteral("dictated words"));
        advance(1.6);
        road.audio().stopRecording();
        advance(2.0);

        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")), 15000);
        QCOMPARE(note->transcript(), QStringLiteral("first words\n\nsecond words"));
        QVERIFY(note->summary().isEmpty());
        QTRY_COMPARE(road.typed.inserted, QStringList{QStringLiteral("dictated words")});
        road.meetings->storage().waitForIdle();
        const auto stored =
            road.meetings->storage().parseMeetingNoteFile(*road.meetings->storage().fileURL(note->id()));
        QVERIFY(stored);
        QCOMPARE(stored->data.transcript, QStringLiteral("first words\n\nsecond words"));
        QTRY_COMPARE(road.world.recordings(), QStringList());
    }

    // Three phrases, the last one cut by the stop, with a recogniser three times slower than speech: they are
    // typed in the order they were said, also when a stopped meeting still has a phrase being heard and two
    // waiting; those two wait for the dictation, and go into the note after it.
    void aDictationIsTypedInTheOrderItWasSaid_data()
    {
        QTest::addColumn<bool>("behindAMeeting");
        QTest::newRow("alone") << false;
        QTest::newRow("behind a stopped meeting's last words") << true;
    }
    void aDictationIsTypedInTheOrderItWasSaid()
    {
        QFETCH(bool, behindAMeeting);
        MeetingRoad road(QStringLiteral("meetingwire-order"), m_scheduler);
        road.recogniserIsSlowerThanSpeech(3.0);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        MeetingNotePtr note;
        if (behindAMeeting) {
            note = road.newNote();
            QVERIFY(note);
            road.manager().startRecording(note);
            advance(0.6);
            for (const QString& words : {QStringLiteral("first words"), QStringLiteral("second words")}) {
                road.speak(words);
                advance(1.6);
            }
            road.speak(QStringLiteral("third words"));
            road.manager().stopRecording(note);
            advance(0.05);
        }
        QStringList noteAsTyped;
        road.typed.onInsert = [&] {
            if (note)
                noteAsTyped << note->transcript();
        };

        road.startDictation();
        advance(0.3); // past the moments the meeting's last file still takes in
        road.speak(QStringLiteral("one"));
        advance(1.6);
        road.speak(QStringLiteral("two"));
        advance(1.6);
        road.speak(QStringLiteral("three"));
        road.audio().stopRecording();
        advance(2.0);

        QTRY_COMPARE_WITH_TIMEOUT(
            road.typed.inserted,
            (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}), 60000);
        if (behindAMeeting) {
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")),
                                     60000);
            QCOMPARE(noteAsTyped, QStringList(3, QStringLiteral("first words")));
            QCOMPARE(note->transcript(), QStringLiteral("first words\n\nsecond words\n\nthird words"));
        }
        QTRY_COMPARE(road.world.recordings(), QStringList());
    }

    // A dictation stopped just before a short meeting still has its end in the line when the meeting stops:
    // that end is the dictation's, and the meeting goes on taking its own last words. A dictation still
    // finishing its last moments does not hold the meeting back.
    void aDictationsEndNeverEndsAMeeting_data()
    {
        QTest::addColumn<double>("meetingAfter");
        QTest::newRow("the dictation has stopped") << 1.0;
        QTest::newRow("the dictation is still stopping") << 0.3;
    }
    void aDictationsEndNeverEndsAMeeting()
    {
        QFETCH(double, meetingAfter);
        MeetingRoad road(QStringLiteral("meetingwire-ends"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);

        road.startDictation();
        road.speak(QStringLiteral("dictated words"));
        advance(1.6);
        road.audio().stopRecording();
        advance(meetingAfter);
        if (meetingAfter < 0.8)
            QVERIFY(road.audio().isStoppingRecording());
        else
            QVERIFY(!road.audio().recordingMode());

        road.manager().startRecording(note);
        QVERIFY(road.manager().isRecording());
        advance(0.6);
        road.speak(QStringLiteral("meeting words"));
        road.manager().stopRecording(note);
        advance(1.0);

        QTRY_COMPARE_WITH_TIMEOUT(note->transcript(), QStringLiteral("meeting words"), 15000);
        QTRY_VERIFY(log.contains(QStringLiteral("The last words of the meeting are in")));
        QCOMPARE(log.count(QStringLiteral("The last words of the meeting are in")), 1);
        QVERIFY(note->summary().isEmpty());
        QCOMPARE(road.typed.inserted, QStringList{QStringLiteral("dictated words")});
    }

    // Quit a moment after a dictation's Stop, its last phrase still on its way to the recogniser, which is
    // slower than speech, or while the dictation is still being recorded (quit stops it as its hotkey would):
    // quit waits for the phrases, with a window that says so, and they are typed. When the wait ends first,
    // what is not typed is kept as audio in the data folder and the person is told where; nothing of the
    // voice stays among the recordings.
    void quitWaitsForTheLastPhrasesOfADictation_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<double>("waitLimit");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("quitNow");
        // Each phrase said in a dictation of its own, stopped before the next one starts.
        QTest::addColumn<bool>("twoDictations");
        QTest::newRow("typed while quit waits")
            << true << MeetingTailKeeper::quitWaitLimit << QStringList{"one", "two"} << 0 << false << false;
        // The recogniser is still hearing the first phrase, the second waits: both are kept.
        QTest::newRow("kept when the wait ends first") << true << 2.0 << QStringList{} << 2 << false << false;
        QTest::newRow("kept at Quit Now")
            << true << MeetingTailKeeper::quitWaitLimit << QStringList{} << 2 << true << false;
        QTest::newRow("still recording, typed while quit waits")
            << false << MeetingTailKeeper::quitWaitLimit << QStringList{"one", "two"} << 0 << false << false;
        QTest::newRow("still recording, kept when the wait ends first")
            << false << 2.0 << QStringList{} << 2 << false << false;
        QTest::newRow("two stopped dictations, both kept when the wait ends first")
            << true << 2.0 << QStringList{} << 2 << false << true;
    }
    void quitWaitsForTheLastPhrasesOfADictation()
    {
        QFETCH(bool, stopped);
        QFETCH(double, waitLimit);
        QFETCH(QStringList, typed);
        QFETCH(int, kept);
        QFETCH(bool, quitNow);
        QFETCH(bool, twoDictations);
        MeetingRoad road(QStringLiteral("meetingwire-dictationquit"), m_scheduler);
        road.recogniserIsSlowerThanSpeech(3.0);
        if (kept > 0)
            road.recogniserTakes(QStringLiteral("one"), 600'000);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        road.startDictation();
        road.speak(QStringLiteral("one"));
        advance(1.6);
        if (twoDictations) {
            road.audio().stopRecording();
            advance(1.0);
            QVERIFY(!road.audio().isRecording());
            road.startDictation();
        }
        road.speak(QStringLiteral("two"));
        if (stopped)
            road.audio().stopRecording();
        advance(0.3);
        QCOMPARE(road.audio().isRecording(), !stopped);

        // Virtual time goes on while quit waits; where the phrases are to be typed, never as far as the
        // limit, however long a busy machine makes the recogniser take.
        QWidget* shown = nullptr;
        bool pressed = false;
        const double began = m_scheduler.uptime();
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->accessibleName() == u"Finishing the dictation")
                    shown = window;
            if (shown && quitNow && !pressed)
                for (QPushButton* button : shown->findChildren<QPushButton*>())
                    if (button->accessibleName() == u"Quit Now") {
                        pressed = true;
                        button->click();
                    }
            if (kept > 0 || m_scheduler.uptime() - began < waitLimit / 3)
                advance(0.02);
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        road.wiring->finishBeforeQuit(waitLimit);
        clock.stop();
        QVERIFY(shown);
        QVERIFY(!road.audio().isRecording());
        QCOMPARE(pressed, quitNow);
        QVERIFY(m_scheduler.uptime() - began <
                (quitNow ? 1.0 : waitLimit) + MeetingTailKeeper::lastFileLimit + 0.5);
        QCOMPARE(road.typed.inserted, typed);
        QStringList keptWavs;
        QDirIterator it(DictationQuitWait::keptFolder(), {QStringLiteral("*.wav")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList keptWords;
        while (it.hasNext()) {
            keptWavs << it.next();
            // Only the person may look into the folders that hold their voice.
            const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
            for (QDir folder = QFileInfo(keptWavs.last()).dir();
                 folder.absolutePath() != QDir(AppPaths::appData()).absolutePath(); folder.cdUp())
                QCOMPARE(QFile::permissions(folder.absolutePath()) &
                             ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                         QFile::Permissions(owner));
            QFile wav(keptWavs.last());
            QVERIFY(wav.open(QIODevice::ReadOnly));
            const QByteArray audio = wav.readAll();
            const qsizetype said = audio.indexOf("SAY:");
            if (said >= 0)
                keptWords << QString::fromUtf8(audio.mid(said + 4, audio.indexOf('\0', said) - said - 4));
        }
        keptWords.sort();
        QCOMPARE(keptWavs.size(), kept);
        if (kept > 0)
            QCOMPARE(keptWords, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(log.contains(QStringLiteral("Dictation not typed")), kept > 0);
        road.endProcess();
        QCOMPARE(road.world.recordings(), QStringList());
    }

    // Quit waits for a dictation's last phrase however it leaves the line: refused by a password field, or
    // in a last recording that holds no words. The wait ends as soon as nothing is on its way any more, not
    // at a look some while later.
    void quitEndsAsTheLastPhraseLeavesTheLine_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("heard");
        QTest::newRow("refused by a password field") << "AXSecureTextField"
                                                     << "my secret";
        QTest::newRow("a last recording without words") << "AXTextField" << QString();
    }
    void quitEndsAsTheLastPhraseLeavesTheLine()
    {
        QFETCH(QString, role);
        QFETCH(QString, heard);
        MeetingRoad road(QStringLiteral("meetingwire-quit-line"), m_scheduler);
        road.recogniserIsSlowerThanSpeech(3.0);
        const QString said = QStringLiteral("my secret");
        if (heard.isEmpty()) {
            FakeProgram::Rule nothing = road.rules.last();
            nothing.whenSaid = said;
            nothing.files = {{QStringLiteral("{arg:-of}.txt"), QString()}};
            road.rules.insert(road.rules.size() - 1, nothing);
            road.recognizer.setRules(road.rules);
        }
        FakeAccessibility accessibility;
        accessibility.focused = QStringLiteral("entry");
        accessibility.nodes[QStringLiteral("entry")] = {
            .role = role, .value = QString(), .editable = true, .focused = true};
        Accessibility::setShared(&accessibility);
        const auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        road.world.router->setTextInsertion(road.world.insertion.get());
        QTRY_VERIFY(road.world.whisper->isReady());
        road.startDictation();
        road.speak(said);
        road.audio().stopRecording();
        advance(0.3);

        // Each tick of the clock while the wait runs, and those after nothing was on its way any more (the
        // clock stands still then).
        int ticks = 0;
        int ticksSettled = 0;
        const double began = m_scheduler.uptime();
        QTimer clock;
        clock.setTimerType(Qt::PreciseTimer);
        QObject::connect(&clock, &QTimer::timeout, [&] {
            ++ticks;
            if (!road.wiring->isTypingLastPhrases()) {
                ++ticksSettled;
                return;
            }
            advance(0.02);
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        road.wiring->finishBeforeQuit(MeetingTailKeeper::quitWaitLimit);
        clock.stop();
        QVERIFY(ticks > 0);
        QVERIFY2(ticksSettled <= 1,
                 qPrintable(QStringLiteral("the wait went on for %1 ticks").arg(ticksSettled)));
        QVERIFY(m_scheduler.uptime() - began < MeetingTailKeeper::quitWaitLimit);
        QCOMPARE(road.keys.sent.size(), 0);
        road.endProcess();
    }

    // Quit from the tray while a recogniser slower than speech still has two phrases of a dictation for a
    // field of another program: quit waits and they are typed there, or Quit Now keeps them; with the tray's
    // menu open as they come (it holds the keyboard), a phrase ready meanwhile is kept, not pasted into it.
    // Either way each phrase is in the field or kept, once, and the person's clipboard is back with every
    // format as quit returns.
    void quitWithPhrasesStillComingForARealField_data()
    {
        QTest::addColumn<bool>("quitNow");
        QTest::addColumn<bool>("menuOpen");
        QTest::newRow("tray quit, quit waits") << false << false;
        QTest::newRow("tray quit, Quit Now") << true << false;
        // The menu holds the keyboard: a phrase that comes meanwhile is not pasted into it.
        QTest::newRow("the tray menu open as the phrases come, quit waits") << false << true;
        QTest::newRow("the tray menu open as the phrases come, Quit Now") << true << true;
    }
    void quitWithPhrasesStillComingForARealField()
    {
        QFETCH(bool, quitNow);
        QFETCH(bool, menuOpen);
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("a real program's field is on the X server: tst_meetingwire_x11 runs this");
        MeetingRoad road(QStringLiteral("meetingwire-quit-realfield"), m_scheduler,
                         MeetingTailKeeper::quitWaitLimit, false, true);
        road.world.router->setTextInsertion(road.world.insertion.get());
        road.recogniserIsSlowerThanSpeech(3.0);
        // Compared byte for byte as quit returns, when nothing runs any more.
        const QList<QPair<QString, QByteArray>> theirs = copyTheirs();
        TargetProcess field;
        QVERIFY(field.start(TargetProcess::QtLineEdit));
        QTRY_VERIFY(road.world.whisper->isReady());

        LogCapture log;
        road.startDictation();
        road.speak(QStringLiteral("one"));
        advance(1.6);
        road.speak(QStringLiteral("two"));
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        if (menuOpen) {
            menu.popup(QPoint(200, 200));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
        }
        road.audio().stopRecording();
        advance(0.3);
        if (menuOpen) {
            // The first phrase comes while the menu is open, and then its Quit is chosen.
            QElapsedTimer open;
            open.start();
            const auto handled = [&] {
                return log.contains(QStringLiteral("Paste keys")) ||
                       log.contains(QStringLiteral("Another window has the keyboard"));
            };
            while (!handled() && open.elapsed() < 30000) {
                advance(0.01);
                QTest::qWait(10);
            }
            QVERIFY(handled());
            for (int step = 0; step < 50; ++step) {
                advance(0.01);
                QTest::qWait(10);
            }
            QVERIFY(menu.isVisible());
            menu.close();
        }

        bool pressed = false;
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            advance(0.01);
            if (!quitNow || pressed)
                return;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->accessibleName() == u"Finishing the dictation")
                    for (QPushButton* button : window->findChildren<QPushButton*>())
                        if (button->accessibleName() == u"Quit Now") {
                            pressed = true;
                            button->click();
                        }
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        road.wiring->finishBeforeQuit(MeetingTailKeeper::quitWaitLimit);
        clock.stop();
        // Nothing runs after quit: the clipboard is what it is now.
        const QMimeData* now = QGuiApplication::clipboard()->mimeData();
        QVERIFY(now);
        for (const auto& [format, bytes] : theirs)
            QCOMPARE(now->data(format), bytes);
        // A paste whose keys went out reaches the field a moment later.
        QTest::qWait(1000);
        QString keptWords;
        QDirIterator it(DictationQuitWait::keptFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (file.fileName().endsWith(u".wav")) {
                const qsizetype said = bytes.indexOf("SAY:");
                if (said >= 0)
                    keptWords +=
                        QString::fromUtf8(bytes.mid(said + 4, bytes.indexOf('\0', said) - said - 4)) +
                        QLatin1Char(' ');
            } else {
                keptWords += QString::fromUtf8(bytes) + QLatin1Char(' ');
            }
        }
        const QString typed = field.text().toLower();
        keptWords = keptWords.toLower();
        for (const QString& words : {QStringLiteral("one"), QStringLiteral("two")})
            QVERIFY2(typed.count(words) + keptWords.count(words) == 1,
                     qPrintable(QStringLiteral("typed: \"%1\", kept: \"%2\"").arg(typed, keptWords)));
        road.endProcess();
    }

    // A dictation's last phrase is on the clipboard when the person quits: however quit's wait ends (the
    // phrase read and the hold after its read over, its limit, Quit Now, the session's end), what the person
    // had copied is back on the clipboard with every format once it returns, as nothing runs after that.
    void quitPutsThePersonsClipboardBack_data()
    {
        QTest::addColumn<double>("readAfter"); // negative: the field never reads the phrase
        QTest::addColumn<double>("waitLimit");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("typed");
        // What the file of words not typed holds after the quit.
        QTest::addColumn<QByteArray>("kept");
        const QByteArray mayHaveGoneIn("the last phrase (it may have been typed as Talvo quit)\n");
        QTest::newRow("read, the wait ends") << 0.05 << MeetingTailKeeper::quitWaitLimit << QString()
                                             << QStringList{"the last phrase"} << QByteArray();
        QTest::newRow("read late, the wait ends") << 1.5 << MeetingTailKeeper::quitWaitLimit << QString()
                                                  << QStringList{"the last phrase"} << QByteArray();
        QTest::newRow("not read by the limit") << -1.0 << 1.0 << QString() << QStringList{} << mayHaveGoneIn;
        QTest::newRow("not read at Quit Now") << -1.0 << MeetingTailKeeper::quitWaitLimit
                                              << QStringLiteral("Quit Now") << QStringList{} << mayHaveGoneIn;
        QTest::newRow("not read as the session ends")
            << -1.0 << MeetingTailKeeper::quitWaitLimit << QStringLiteral("session") << QStringList{}
            << mayHaveGoneIn;
    }
    void quitPutsThePersonsClipboardBack()
    {
        QFETCH(double, readAfter);
        QFETCH(double, waitLimit);
        QFETCH(QString, end);
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, kept);
        MeetingRoad road(QStringLiteral("meetingwire-quitclipboard"), m_scheduler);
        const QList<QPair<QString, QByteArray>> theirs = copyTheirs();
        // The field reads the phrase a while after its keys, as a program of the desktop does.
        QStringList read;
        QObject field;
        road.keys.onSend = [&](const KeyChord&) {
            if (readAfter >= 0)
                m_scheduler.after(readAfter, &field, [&] { read << QGuiApplication::clipboard()->text(); });
        };
        QVERIFY(
            road.world.insertion->clipboardTextInsertion.insertText(QStringLiteral("the last phrase"), true));
        // Looked at as Talvo looks, not read as the field would read it.
        QVERIFY(Pasteboard::shared().holdsTransientText(QStringLiteral("the last phrase")));

        bool ended = false;
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            advance(0.02);
            QWidget* shown = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->accessibleName() == u"Finishing the dictation")
                    shown = window;
            if (!shown || ended || end.isEmpty())
                return;
            ended = true;
            if (end == u"session") {
                QEvent quit(QEvent::Quit);
                QCoreApplication::sendEvent(qApp, &quit);
                return;
            }
            for (QPushButton* button : shown->findChildren<QPushButton*>())
                if (button->accessibleName() == u"Quit Now")
                    button->click();
        });
        clock.start(10);
        road.wiring->finishBeforeQuit(waitLimit);
        clock.stop();
        QCOMPARE(ended, !end.isEmpty());
        // Nothing runs after quit: the clipboard is what it is now.
        const QMimeData* now = QGuiApplication::clipboard()->mimeData();
        QVERIFY(now);
        for (const auto& [format, bytes] : theirs)
            QCOMPARE(now->data(format), bytes);
        QVERIFY(!now->hasFormat(Pasteboard::transientMarkFormat()));
        QCOMPARE(read, typed);
        // Not known to be typed: its words are kept, marked, in the file the notice names.
        QByteArray written;
        QDirIterator files(DictationQuitWait::keptFolder(), {DictationQuitWait::keptTextName()}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            written += file.readAll();
        }
        QCOMPARE(written, kept);
    }

    // Phrases heard but not typed when quit's wait ends (the field's program has not taken the first paste
    // yet, the recogniser still hears the last phrase): each is kept, the one heard as its words in a text
    // file beside the recording of the other, as private as that recording, and the person is told of both.
    // Nothing of them is typed, and they never go onto the person's clipboard. What cannot be kept (a full
    // disk, a file where the folder goes) is told as lost, with its reason, and never as kept: no file that
    // holds part of the words stays, and what stood there is left as it was.
    void quitKeepsThePhrasesHeardButNotTypedAsText_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("keptWavs");
        QTest::addColumn<bool>("keptText");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("kept") << QString() << 1 << true
                              << QStringList{
                                     "3 phrases said before Talvo quit could not be typed in time. They "
                                     "are kept in ",
                                     ": the words of 2 of them as text, the others as recordings."};
        QTest::newRow("only the recording fits on the disk")
            << QStringLiteral("room for the recording") << 1 << false
            << QStringList{"3 phrases said before Talvo quit could not be typed in time. 2 of them could not "
                           "be saved (No space left on device) and are lost; the other is kept in "};
        QTest::newRow("the disk is full")
            << QStringLiteral("full disk") << 0 << false
            << QStringList{"3 phrases said before Talvo quit could not be typed in time, and could not be "
                           "saved either (No space left on device): they are lost."};
        QTest::newRow("a file where the folder goes")
            << QStringLiteral("file") << 0 << false
            << QStringList{"3 phrases said before Talvo quit could not be typed in time, and could not be "
                           "saved either (its folder could not be made): they are lost."};
    }
    void quitKeepsThePhrasesHeardButNotTypedAsText()
    {
        QFETCH(QString, place);
        QFETCH(int, keptWavs);
        QFETCH(bool, keptText);
        QFETCH(QStringList, told);
        // The desktop's notification server, on the session bus.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notices"));
        const auto leaveBus =
            qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("notices")); });
        QVERIFY(bus.isConnected());
        FakeNotificationServer notices;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notices,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const auto stopServing =
            qScopeGuard([&bus] { bus.unregisterService(QStringLiteral("org.freedesktop.Notifications")); });
        // Unmounted after the road has gone, when no file of it is open on the disk.
        std::optional<SmallDisk> disk;
        MeetingRoad road(QStringLiteral("meetingwire-dictationquit-text"), m_scheduler);
        const QString kept = DictationQuitWait::keptFolder();
        const QByteArray theirs("a file of the person's own\n");
        if (place == u"file") {
            QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
            QFile file(kept);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(theirs), theirs.size());
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        } else if (!place.isEmpty()) {
            QVERIFY(QDir().mkpath(kept));
            disk.emplace(kept);
            if (!disk->isMounted())
                QSKIP(SmallDisk::unavailable);
        }
        const QFile::Permissions theirMode = QFileInfo(kept).permissions();
        road.recogniserTakes(QStringLiteral("three"), 600'000);
        FakeAccessibility accessibility;
        accessibility.focused = QStringLiteral("field");
        accessibility.nodes[QStringLiteral("field")] = {
            .role = QStringLiteral("AXTextField"), .value = QString(), .editable = true, .focused = true};
        Accessibility::setShared(&accessibility);
        const auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        road.world.router->setTextInsertion(road.world.insertion.get());
        // The field's program takes its time: the first paste's keys are not known to have gone out.
        road.keys.answersLater = true;
        QStringList onClipboard;
        QObject watching;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &watching,
                         [&] { onClipboard << QGuiApplication::clipboard()->text(); });
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        road.startDictation();
        for (const QString& words : {QStringLiteral("one"), QStringLiteral("two")}) {
            road.speak(words);
            advance(1.6);
        }
        road.speak(QStringLiteral("three"));
        road.audio().stopRecording();
        advance(2.0);
        const ClipboardTextInsertion& clipboard = road.world.insertion->clipboardTextInsertion;
        QTRY_VERIFY_WITH_TIMEOUT(clipboard.waitingCount() == 1, 20000);
        QCOMPARE(road.keys.sent.size(), 1);
        if (disk) {
            // The disk is filled up to the room the recordings waiting take, or wholly.
            qint64 room = 0;
            if (place == u"room for the recording")
                for (const QString& recording : road.world.recordings())
                    room += (QFileInfo(QDir(AppPaths::runtimeDir()).filePath(recording)).size() + 4095) /
                            4096 * 4096;
            QFile filler(kept + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray page(4096, 'x');
            while (QStorageInfo(kept).bytesAvailable() > room && filler.write(page) == page.size()) {
            }
            filler.close();
            QCOMPARE(QStorageInfo(kept).bytesAvailable(), room);
        }

        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] { advance(0.02); });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        road.wiring->finishBeforeQuit(2.0);
        clock.stop();
        // Taken by the desktop before the quit goes on: the process ends right after.
        // Only this process's notices: the other tests of the run share the bus.
        const QString self = QDBusConnection::sessionBus().baseService();
        const QStringList toldAtQuit = notices.summariesFrom(self);

        QCOMPARE(road.keys.sent.size(), 1);
        QStringList texts;
        QStringList wavs;
        QDirIterator it(kept, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (QFileInfo(file).absolutePath() != QFileInfo(kept).absoluteFilePath())
                (file.endsWith(u".wav") ? wavs : texts) << file;
        }
        QVERIFY2(wavs.size() == keptWavs, qPrintable(wavs.join(u", ")));
        QVERIFY2(texts.size() == int(keptText), qPrintable(texts.join(u", ")));
        if (keptText) {
            QCOMPARE(QFileInfo(texts.first()).fileName(), DictationQuitWait::keptTextName());
            QCOMPARE(QFileInfo(texts.first()).absolutePath(), QFileInfo(wavs.first()).absolutePath());
            QFile text(texts.first());
            QVERIFY(text.open(QIODevice::ReadOnly));
            // The first phrase's keys never went out (the program held them): it was not typed either.
            QCOMPARE(text.readAll(), QByteArray("One\nTwo\n"));
            QCOMPARE(QFileInfo(texts.first()).permissions(), QFileInfo(wavs.first()).permissions());
            QVERIFY(log.contains(QStringLiteral("Kept 3 dictated phrases that were not typed")));
        }
        if (place == u"file") {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), theirs);
            QCOMPARE(file.permissions(), theirMode);
        }
        // Told once, in one notification.
        QCOMPARE(toldAtQuit, QStringList{QStringLiteral("Dictation not typed")});
        QCOMPARE(notices.summariesFrom(self), toldAtQuit);
        for (const QString& words : std::as_const(told))
            QVERIFY2(notices.bodiesFrom(self).first().contains(words),
                     qPrintable(notices.bodiesFrom(self).first()));
        if (keptWavs > 0)
            QVERIFY2(notices.bodiesFrom(self).first().contains(QFileInfo(wavs.first()).absolutePath()),
                     qPrintable(notices.bodiesFrom(self).first()));
        for (const QString& held : std::as_const(onClipboard))
            QVERIFY2(!held.contains(u"two", Qt::CaseInsensitive), qPrintable(held));
        road.endProcess();
        QCOMPARE(road.world.recordings(), QStringList());
    }

    // The field's program never asks for the pasted phrase: it is kept on Talvo's clipboard, which goes with
    // the process. Its words are in the kept folder's text file, on the disk the moment it is kept (whatever
    // the person copies over it then), and the quit tells where, whether it was left there while quit
    // waited or before the quit.
    void aPhraseLeftOnTalvosClipboardAtQuitIsKeptAsText_data()
    {
        QTest::addColumn<bool>("keptBeforeTheQuit");
        QTest::addColumn<bool>("copiedOver");
        QTest::newRow("left unread while quit waits") << false << false;
        QTest::newRow("left unread just before the quit") << true << false;
        QTest::newRow("left unread, then the person copies over it, before the quit") << true << true;
    }
    void aPhraseLeftOnTalvosClipboardAtQuitIsKeptAsText()
    {
        QFETCH(bool, keptBeforeTheQuit);
        QFETCH(bool, copiedOver);
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notices"));
        const auto leaveBus =
            qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("notices")); });
        QVERIFY(bus.isConnected());
        FakeNotificationServer notices;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notices,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const auto stopServing =
            qScopeGuard([&bus] { bus.unregisterService(QStringLiteral("org.freedesktop.Notifications")); });
        MeetingRoad road(QStringLiteral("meetingwire-dictationquit-unread"), m_scheduler);
        FakeAccessibility accessibility;
        accessibility.focused = QStringLiteral("field");
        accessibility.nodes[QStringLiteral("field")] = {
            .role = QStringLiteral("AXTextField"), .value = QString(), .editable = true, .focused = true};
        Accessibility::setShared(&accessibility);
        const auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        road.world.router->setTextInsertion(road.world.insertion.get());
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        road.startDictation();
        road.speak(QStringLiteral("one"));
        advance(1.6);
        road.audio().stopRecording();
        advance(0.3);
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] { advance(0.02); });
        clock.start(10);
        if (keptBeforeTheQuit)
            QTRY_VERIFY_WITH_TIMEOUT(!road.world.insertion->accessibilityTextInsertion.keptText().isEmpty(),
                                     20000);
        if (copiedOver) {
            QTRY_VERIFY(QGuiApplication::clipboard()->text().contains(u"One"));
            copyTheirs();
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the person's text"));
            // On the disk already, before any quit.
            QStringList texts;
            QDirIterator it(DictationQuitWait::keptFolder(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                texts << it.next();
            QCOMPARE(texts.size(), 1);
            QFile text(texts.first());
            QVERIFY(text.open(QIODevice::ReadOnly));
            QCOMPARE(text.readAll(), QByteArray("One\n"));
        }
        road.meetings->tails().finishBeforeQuit();
        road.wiring->finishBeforeQuit(MeetingTailKeeper::quitWaitLimit);
        clock.stop();
        const QString self = QDBusConnection::sessionBus().baseService();

        QCOMPARE(road.keys.sent.size(), 1);
        QStringList texts;
        QDirIterator it(DictationQuitWait::keptFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            texts << it.next();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(QFileInfo(texts.first()).fileName(), DictationQuitWait::keptTextName());
        QFile text(texts.first());
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("One\n"));
        // Told once at quit, after the notice of the phrase not typed.
        QCOMPARE(notices.summariesFrom(self).count(QStringLiteral("Dictation not typed")), 1);
        QCOMPARE(notices.summariesFrom(self).last(), QStringLiteral("Dictation not typed"));
        QVERIFY2(notices.bodiesFrom(self).last().contains(QFileInfo(texts.first()).absolutePath()),
                 qPrintable(notices.bodiesFrom(self).last()));
        // The phrase is counted once, as not typed before the quit when it was kept then.
        QVERIFY2(notices.bodiesFrom(self).last().contains(keptBeforeTheQuit
                                                              ? QStringLiteral("dictated earlier")
                                                              : QStringLiteral("said before Talvo quit")),
                 qPrintable(notices.bodiesFrom(self).last()));
        QVERIFY2(!notices.bodiesFrom(self).last().contains(u"phrases"),
                 qPrintable(notices.bodiesFrom(self).last()));
        if (copiedOver)
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the person's text"));
        road.endProcess();
        QCOMPARE(road.world.recordings(), QStringList());
    }

    // What a quit kept as audio (the recogniser, or the speech-to-text service, still heard the first phrase
    // when the wait ended) is turned into text at the next start, into the text file of the folder it was
    // kept in, and the person is told where; each recording goes once its words are written. The phrase
    // being heard may come back after the quit set its recording aside (as the quit's notice shows): those
    // words are neither typed nor written then, as its kept recording brings them at the next start, once.
    void recordingsKeptAtAQuitAreWrittenAsTextAtTheNextStart_data()
    {
        QTest::addColumn<int>("firstPhraseMs"); // how long the first phrase takes to be heard
        QTest::addColumn<bool>("serviceRoad");  // heard by the speech-to-text service, not the recogniser
        QTest::newRow("still heard as the process ends") << 600'000 << false;
        QTest::newRow("heard a moment after the quit kept it") << 2500 << false;
        QTest::newRow("the service answers a moment after the quit kept it") << 2500 << true;
    }
    void recordingsKeptAtAQuitAreWrittenAsTextAtTheNextStart()
    {
        QFETCH(int, firstPhraseMs);
        QFETCH(bool, serviceRoad);
        // The service hears the words said into a recording, the first phrase late.
        SttServiceFake stt;
        stt.setAnswer([firstPhraseMs](const SttServiceFake::Upload& upload) {
            const qsizetype at = upload.audio.indexOf("SAY:");
            const QByteArray words =
                at < 0 ? QByteArray() : upload.audio.mid(at + 4, upload.audio.indexOf('\0', at) - at - 4);
            HttpFake::Response response = HttpFake::Response::json(
                QJsonDocument(QJsonObject{{QStringLiteral("transcript"), QString::fromUtf8(words)}})
                    .toJson(QJsonDocument::Compact));
            if (words == "one")
                response.delayMs = firstPhraseMs;
            return response;
        });
        QVERIFY(stt.start());
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notices"));
        const auto leaveBus =
            qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("notices")); });
        QVERIFY(bus.isConnected());
        FakeNotificationServer notices;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notices,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const auto stopServing =
            qScopeGuard([&bus] { bus.unregisterService(QStringLiteral("org.freedesktop.Notifications")); });
        MeetingRoad road(QStringLiteral("meetingwire-dictation-kept-audio"), m_scheduler);
        road.recogniserTakes(QStringLiteral("one"), firstPhraseMs);
        QTRY_VERIFY(road.world.whisper->isReady());
        if (serviceRoad) {
            // The local speech model is switched off in the settings.
            road.world.defaults.set(DefaultsKeys::useLocalWhisperModel, false);
            QVERIFY(!road.world.transcription->useLocalWhisperModel());
            road.world.transcription->uploader().setEndpoint(stt.endpoint());
        }
        road.startDictation();
        road.speak(QStringLiteral("one"));
        advance(1.6);
        road.speak(QStringLiteral("two"));
        road.audio().stopRecording();
        advance(0.3);
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] { advance(0.02); });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        road.wiring->finishBeforeQuit(2.0);
        clock.stop();
        const auto wavs = [] {
            QStringList found;
            QDirIterator it(DictationQuitWait::keptFolder(), {QStringLiteral("*.wav")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
            return found;
        };
        QCOMPARE(wavs().size(), 2);
        const QString folder = QFileInfo(wavs().first()).absolutePath();
        if (firstPhraseMs < 600'000) {
            LogCapture late;
            clock.start(10);
            QTRY_VERIFY_WITH_TIMEOUT(
                late.contains(QStringLiteral("A segment set aside during its transcription")), 20000);
            QTest::qWait(200);
            clock.stop();
            QCOMPARE(road.keys.sent.size(), 0);
            QCOMPARE(road.typed.inserted, QStringList());
            QVERIFY(!QFileInfo::exists(folder + u'/' + DictationQuitWait::keptTextName()));
            QCOMPARE(stt.uploads().size(), serviceRoad ? 1 : 0);
        }

        // The next start, with a recogniser that hears every phrase at once.
        road.rules = {road.rules.first(), road.rules.last()};
        road.recognizer.setRules(road.rules);
        road.endProcess();
        LogCapture log;
        clock.start(10);
        road.startProgram();
        QTRY_VERIFY_WITH_TIMEOUT(wavs().isEmpty(), 20000);
        clock.stop();
        QFile text(folder + u'/' + DictationQuitWait::keptTextName());
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("one\ntwo\n"));
        QCOMPARE(text.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        const QString self = QDBusConnection::sessionBus().baseService();
        QTRY_VERIFY(!notices.bodiesFrom(self).isEmpty());
        // Its title says what became of the words, no longer that they were not typed.
        QTRY_COMPARE(notices.summariesFrom(self).last(), QStringLiteral("Dictation written as text"));
        QVERIFY2(notices.bodiesFrom(self).last().contains(folder),
                 qPrintable(notices.bodiesFrom(self).last()));
        QVERIFY(log.contains(QStringLiteral("The kept dictated recordings are written as text in ")));
    }

    // A dictation's phrase goes to the window that had the keyboard as the dictation began. Ready once the
    // person has gone to another window, it is not typed there: it is kept on the clipboard and the panel
    // says why.
    void aDictationsPhraseGoesOnlyToTheWindowItBeganIn_data()
    {
        QTest::addColumn<bool>("movedAway");
        QTest::newRow("the window it began in has the keyboard") << false;
        QTest::newRow("another window has the keyboard when the phrase is ready") << true;
    }
    void aDictationsPhraseGoesOnlyToTheWindowItBeganIn()
    {
        QFETCH(bool, movedAway);
        MeetingRoad road(QStringLiteral("meetingwire-target-window"), m_scheduler);
        FakeWorkspace workspace;
        Workspace::setShared(&workspace);
        const auto restoreWorkspace = qScopeGuard([] { Workspace::setShared(nullptr); });
        FakeAccessibility accessibility;
        accessibility.focused = QStringLiteral("field");
        accessibility.nodes[QStringLiteral("field")] = {
            .role = QStringLiteral("AXTextField"), .value = QString(), .editable = true, .focused = true};
        Accessibility::setShared(&accessibility);
        const auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        road.world.router->setTextInsertion(road.world.insertion.get());
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        road.startDictation();
        road.speak(QStringLiteral("one"));
        if (movedAway)
            workspace.app->window = 2;
        advance(1.6);
        road.audio().stopRecording();
        const TextInsertionService& insertion = *road.world.insertion;
        QVERIFY(QTest::qWaitFor(
            [&] {
                advance(0.05);
                return !road.keys.sent.isEmpty() ||
                       !insertion.accessibilityTextInsertion.keptText().isEmpty();
            },
            20000));
        advance(0.5);
        QCOMPARE(road.keys.sent.size(), movedAway ? 0 : 1);
        QCOMPARE(insertion.accessibilityTextInsertion.keptText(),
                 movedAway ? QStringLiteral("One ") : QString());
        QCOMPARE(log.contains(
                     QStringLiteral("Dictation problem: Nothing was typed: the window you dictated into")),
                 movedAway);
    }

    // Quit right after Stop, or while the meeting is still being recorded, waits for the meeting's last
    // words, with a window that says so, and ends as soon as they are in the note; nothing of the voice
    // stays behind.
    void quitWaitsForTheLastWordsOfTheMeeting_data()
    {
        QTest::addColumn<bool>("stoppedFirst");
        QTest::newRow("stopped") << true;
        QTest::newRow("still recording") << false;
    }
    void quitWaitsForTheLastWordsOfTheMeeting()
    {
        QFETCH(bool, stoppedFirst);
        MeetingRoad road(QStringLiteral("meetingwire-quit"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);
        road.manager().startRecording(note);
        advance(0.6);
        road.speak(QStringLiteral("first words"));
        advance(1.6);
        road.speak(QStringLiteral("second words"));
        if (stoppedFirst)
            road.manager().stopRecording(note);
        QCOMPARE(road.manager().isRecording(), !stoppedFirst);
        QVERIFY(road.audio().isRecording() || road.audio().isStoppingRecording());

        // Virtual time goes on while quit waits, as far as the meeting's audio needs it and never as far as
        // quit's limit: the wait ends when the last words are in, however long a busy machine makes the
        // recogniser take.
        QWidget* shown = nullptr;
        const double began = m_scheduler.uptime();
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->accessibleName() == u"Saving the meeting")
                    shown = window;
            if (m_scheduler.uptime() - began < MeetingTailKeeper::quitWaitLimit / 3)
                advance(0.02);
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        clock.stop();
        QVERIFY(shown);
        QVERIFY(m_scheduler.uptime() - began < MeetingTailKeeper::quitWaitLimit);
        QVERIFY(!road.audio().isRecording());
        QVERIFY(!road.manager().isRecording());
        QVERIFY(!note->isRecording());
        QCOMPARE(note->transcript(), QStringLiteral("first words\n\nsecond words"));
        QVERIFY(note->summary().isEmpty());
        QVERIFY(log.contains(QStringLiteral("The last words of the meeting are in")));
        road.meetings->storage().waitForIdle();
        const auto stored =
            road.meetings->storage().parseMeetingNoteFile(*road.meetings->storage().fileURL(note->id()));
        QVERIFY(stored);
        QCOMPARE(stored->data.transcript, QStringLiteral("first words\n\nsecond words"));
        road.endProgram();
        QCOMPARE(road.keptFiles(), QStringList());
        QCOMPARE(road.world.recordings(), QStringList());
    }

    // The window of quit's wait names the meeting it waits for and counts down the longest it waits; "Quit
    // Now" ends the wait at once and loses nothing: the words not yet heard are kept for the next start.
    void theQuitWaitSaysWhatItWaitsForAndQuitNowKeepsTheWords()
    {
        MeetingRoad road(QStringLiteral("meetingwire-quit-now"), m_scheduler, 30.0);
        QTRY_VERIFY(road.world.whisper->isReady());
        const MeetingNotePtr note = stoppedWhileTheLastWordsAreHeard(road);
        QVERIFY(note);
        LogCapture log;
        const auto texts = [](QWidget* window) {
            QStringList all;
            for (const QLabel* label : window->findChildren<QLabel*>())
                all << label->text();
            return all.join(u'\n');
        };
        QString atFirst;
        QString later;
        bool pressed = false;
        const double began = m_scheduler.uptime();
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            QWidget* window = nullptr;
            for (QWidget* shown : QApplication::topLevelWidgets())
                if (shown->isVisible() && shown->accessibleName() == u"Saving the meeting")
                    window = shown;
            if (!window || pressed) {
                advance(0.01);
                return;
            }
            atFirst = texts(window);
            advance(2.0);
            later = texts(window);
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->accessibleName() == u"Quit Now") {
                    pressed = true;
                    button->click();
                }
            if (!pressed)
                advance(30.0); // ends the wait
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        clock.stop();

        QVERIFY2(atFirst.contains(u"“Standup”"), qPrintable(atFirst));
        QVERIFY2(atFirst.contains(u"30 seconds at most"), qPrintable(atFirst));
        QVERIFY2(later.contains(u"28 seconds at most"), qPrintable(later));
        QVERIFY(pressed);
        QVERIFY(m_scheduler.uptime() - began < 3.0);
        QVERIFY(log.contains(QStringLiteral("Quitting now: the last words of the meeting are kept")));
        QCOMPARE(road.keptFiles().size(), 2);
    }

    // Quit that cannot wait as long as the recogniser takes keeps the meeting's last words as audio in the
    // data folder, and the next start transcribes them into their note.
    void lastWordsQuitCouldNotWaitForAreTranscribedAtTheNextStart()
    {
        MeetingRoad road(QStringLiteral("meetingwire-kept"), m_scheduler, 2.0);
        // The recogniser still hears the second words when the test ends: quit's limit always comes first,
        // however fast the clock runs.
        const MeetingNotePtr note = keptAtAQuit(road);
        QVERIFY(note);
        const QString id = note->id();
        QCOMPARE(note->transcript(), QString());
        road.endProcess();
        QCOMPARE(road.world.recordings(), QStringList());

        // A start whose notes folder is out of reach lists no such note: the words stay kept.
        const QString notesFolder = MeetingNoteStorage::defaultFolder();
        QVERIFY(QDir().rename(notesFolder, notesFolder + QStringLiteral(".away")));
        {
            LogCapture unlisted;
            road.startProgram();
            QTRY_VERIFY(!road.manager().isLoading());
            QTRY_VERIFY(unlisted.contains(
                QStringLiteral("Keeping the last words of a meeting note that is not listed")));
            QCOMPARE(road.keptFiles().size(), 2);
            road.endProgram();
        }
        QVERIFY(QDir(notesFolder).removeRecursively());
        QVERIFY(QDir().rename(notesFolder + QStringLiteral(".away"), notesFolder));

        // The next start: the kept words are heard again, into the note they belong to.
        aStartTranscribesTheKeptWords(road, id);
    }

    // A start that cannot transcribe the kept words either keeps them again, and the start after it
    // transcribes them into their note.
    void keptWordsTheNextStartCannotTranscribeStayKept_data()
    {
        QTest::addColumn<bool>("withoutModel");
        QTest::addColumn<bool>("serviceAnswers");
        QTest::newRow("the recogniser fails") << false << false;
        QTest::newRow("no speech model, the speech-to-text service out of reach") << true << false;
        QTest::newRow("no speech model, the speech-to-text service answers with an error") << true << true;
    }
    void keptWordsTheNextStartCannotTranscribeStayKept()
    {
        QFETCH(bool, withoutModel);
        QFETCH(bool, serviceAnswers);
        SttServiceFake stt;
        stt.setAnswer([](const SttServiceFake::Upload&) {
            return HttpFake::Response::json(R"({"detail":"Not authenticated"})", 401);
        });
        QVERIFY(stt.start());
        MeetingRoad road(QStringLiteral("meetingwire-kept-again"), m_scheduler, 2.0);
        const MeetingNotePtr note = keptAtAQuit(road);
        QVERIFY(note);
        const QString id = note->id();

        const QString model = AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin");
        const QString modelAway = model + QStringLiteral(".away");
        FakeProgram::Rule failing;
        failing.whenArgs = {QStringLiteral("-otxt")};
        failing.exitCode = 1;
        if (withoutModel)
            QVERIFY(QFile::rename(model, modelAway));
        road.rules = {road.rules.first(), failing};
        road.recognizer.setRules(road.rules);
        road.endProcess();
        if (serviceAnswers)
            road.world.transcription->uploader().setEndpoint(stt.endpoint());
        {
            LogCapture log;
            road.startProgram();
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")),
                                     20000);
            QCOMPARE(road.keptFiles().size(), 2);
            QVERIFY(listed(road, id));
            QCOMPARE(listed(road, id)->transcript(), QString());
            QCOMPARE(log.count(QStringLiteral("The kept last words of a meeting could not be transcribed; "
                                              "they stay kept for the next start")),
                     2);
            QCOMPARE(stt.uploads().size(), serviceAnswers ? 2 : 0);
        }

        if (withoutModel)
            QVERIFY(QFile::rename(modelAway, model));
        road.endProcess();
        aStartTranscribesTheKeptWords(road, id);
    }

    // The note is deleted while its kept words are heard again, and the recogniser fails them: they are not
    // kept for a note that is gone.
    void keptWordsOfANoteDeletedMeanwhileGoWithIt()
    {
        MeetingRoad road(QStringLiteral("meetingwire-kept-deleted"), m_scheduler, 2.0);
        const MeetingNotePtr kept = keptAtAQuit(road);
        QVERIFY(kept);
        const QString id = kept->id();

        FakeProgram::Rule slowFailing;
        slowFailing.whenArgs = {QStringLiteral("-otxt")};
        slowFailing.exitCode = 1;
        slowFailing.delayMs = 1000; // the note is deleted meanwhile
        road.rules = {road.rules.first(), slowFailing};
        road.recognizer.setRules(road.rules);
        road.endProcess();
        LogCapture log;
        road.startProgram();
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Transcribing the kept last words of a meeting into its note")),
            20000);
        QVERIFY(listed(road, id));
        road.manager().deleteMeetingNote(listed(road, id), {});
        QVERIFY(!listed(road, id));
        QTRY_COMPARE_WITH_TIMEOUT(road.world.recordings(), QStringList(), 20000);
        QCOMPARE(road.keptFiles(), QStringList());
        QCOMPARE(
            log.count(QStringLiteral("The kept last words of a deleted meeting note are deleted with it")),
            2);
    }

    // The note is deleted as its kept words reach it, and the delete is refused: another program changed its
    // file. Until the delete has ended its words stay kept, and then they reach the person's version of the
    // note, written beside the changed file, which stays as the other program wrote it.
    void keptWordsOfARefusedDeleteReachTheNote()
    {
        MeetingRoad road(QStringLiteral("meetingwire-kept-refused"), m_scheduler, 2.0);
        const MeetingNotePtr kept = keptAtAQuit(road);
        QVERIFY(kept);
        const QString id = kept->id();
        FakeProgram::Rule working;
        working.whenArgs = {QStringLiteral("-otxt")};
        working.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("kept words")}};
        road.rules = {road.rules.first(), working};
        road.recognizer.setRules(road.rules);
        road.endProcess();
        LogCapture log;
        road.startProgram();
        const QString path = *road.meetings->storage().fileURL(id);
        MeetingNotePtr note;
        bool deleteAsked = false;
        QByteArray theirs;
        std::optional<qsizetype> keptAtTheEnd;
        QMetaObject::Connection deleting;
        // Watched from the start on: the recogniser may hear the first words before the list is looked at.
        deleting = connect(&road.manager(), &MeetingNoteManager::changed, this, [&] {
            note = listed(road, id);
            if (!note || !note->transcript().contains(QStringLiteral("kept words")))
                return;
            disconnect(deleting);
            // Once the note's own write of the words is done, another program adds a line.
            road.meetings->storage().waitForIdle();
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("Written elsewhere.\n");
            file.close();
            QVERIFY(file.open(QIODevice::ReadOnly));
            theirs = file.readAll();
            file.close();
            deleteAsked = true;
            road.manager().deleteMeetingNote(note);
        });
        // Counted as the refused delete lists the note again, before anything is written for it.
        connect(&road.manager(), &MeetingNoteManager::meetingNotesChanged, this, [&] {
            if (deleteAsked && !keptAtTheEnd && listed(road, id))
                keptAtTheEnd = road.keptFiles().size();
        });
        QTRY_VERIFY_WITH_TIMEOUT(keptAtTheEnd.has_value(), 20000);
        QCOMPARE(*keptAtTheEnd, 2);
        QTRY_COMPARE_WITH_TIMEOUT(road.keptFiles(), QStringList(), 20000);
        QTRY_VERIFY(road.manager().meetingsFinishing().isEmpty());
        road.meetings->storage().waitForIdle();
        // The other program's change stays as it wrote it; the words are in the person's version beside it.
        QFile changed(path);
        QVERIFY(changed.open(QIODevice::ReadOnly));
        QCOMPARE(changed.readAll(), theirs);
        const MeetingNotePtr mine = note->successor();
        QVERIFY(mine);
        const auto stored =
            road.meetings->storage().parseMeetingNoteFile(*road.meetings->storage().fileURL(mine->id()));
        QVERIFY(stored);
        QCOMPARE(stored->data.transcript, QStringLiteral("kept words\n\nkept words"));
        QVERIFY(!log.contains(QStringLiteral("deleted with it")));
    }

    // Another program changes the file of the note a meeting is recorded into, and the meeting goes on in the
    // person's version beside it: words still kept when the program ends go to that version at the next
    // start, and the other program's file keeps its bytes.
    void keptWordsFollowTheVersionTheMeetingGoesOnIn()
    {
        MeetingRoad road(QStringLiteral("meetingwire-kept-follows"), m_scheduler, 2.0);
        QTRY_VERIFY(road.world.whisper->isReady());
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);
        road.manager().startRecording(note);
        advance(0.6);
        road.meetings->storage().waitForIdle();
        const QString path = *road.meetings->storage().fileURL(note->id());
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("Written elsewhere.\n");
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray theirs = file.readAll();
        file.close();
        note->updateTitle(QStringLiteral("Standup notes"));
        QTRY_VERIFY(note->successor());
        const MeetingNotePtr mine = note->successor();
        QTRY_COMPARE(road.manager().recordingMeetingNote(), mine);

        // Still heard when the program ends.
        road.recogniserTakes(QStringLiteral("second words"), 600'000);
        road.speak(QStringLiteral("second words"));
        road.manager().stopRecording(mine);
        quitPastTheWaitLimit(road);
        QCOMPARE(road.keptFiles().size(), 1);
        road.endProcess();
        const QList<KeptMeetingAudio::Tail> tails =
            KeptMeetingAudio(KeptMeetingAudio::defaultFolder()).tails();
        QCOMPARE(tails.size(), 1);
        QCOMPARE(tails.first().noteId, mine->id());

        FakeProgram::Rule working;
        working.whenArgs = {QStringLiteral("-otxt")};
        working.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("kept words")}};
        road.rules = {road.rules.first(), working};
        road.recognizer.setRules(road.rules);
        road.startProgram();
        QTRY_VERIFY(!road.manager().isLoading());
        QTRY_COMPARE_WITH_TIMEOUT(road.keptFiles(), QStringList(), 20000);
        QTRY_VERIFY(road.manager().meetingsFinishing().isEmpty());
        road.meetings->storage().waitForIdle();
        const auto stored =
            road.meetings->storage().parseMeetingNoteFile(*road.meetings->storage().fileURL(mine->id()));
        QVERIFY(stored);
        QCOMPARE(stored->data.transcript, QStringLiteral("kept words"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), theirs);
    }

    // Quit while the kept words are heard again, and the run that was going fails after it: quit has kept
    // what is not transcribed, and the failure is not taken for words lost.
    void keptWordsHeardAgainAtAQuitAreKeptByIt()
    {
        MeetingRoad road(QStringLiteral("meetingwire-kept-once"), m_scheduler, 2.0);
        QVERIFY(keptAtAQuit(road));

        FakeProgram::Rule slowFailing;
        slowFailing.whenArgs = {QStringLiteral("-otxt")};
        slowFailing.exitCode = 1;
        slowFailing.delayMs = 3000; // beyond quit's limit on the wall clock
        road.rules = {road.rules.first(), slowFailing};
        road.recognizer.setRules(road.rules);
        road.endProcess();
        // A process that ends leaves the folder of the run it was waiting for.
        const QDir runtime(AppPaths::runtimeDir());
        const QStringList leftBehind = runtime.entryList({QStringLiteral("whisper_*")}, QDir::Dirs);
        LogCapture log;
        road.startProgram();
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("Transcribing the kept last words of a meeting into its note")),
            20000);
        quitPastTheWaitLimit(road);
        QCOMPARE(road.keptFiles().size(), 2);
        QCOMPARE(road.world.recordings(), QStringList());
        // The run going at the quit ends: its folder goes.
        QTRY_COMPARE_WITH_TIMEOUT(runtime.entryList({QStringLiteral("whisper_*")}, QDir::Dirs), leftBehind,
                                  20000);
        QCOMPARE(road.keptFiles().size(), 2);
        QVERIFY(!log.contains(QStringLiteral("the last words of the meeting could not be kept")));
        QVERIFY(!log.contains(QStringLiteral("they stay kept for the next start")));
    }

    // The session ends while quit waits for the meeting's last words: a signal (the session manager's
    // patience has run out), or the session manager's own quit, or any other end of the wait. The wait ends
    // at once and what is not transcribed is kept as audio in the data folder; nothing of the voice stays
    // behind.
    void aSessionEndingWhileQuitWaitsKeepsTheLastWords_data()
    {
        QTest::addColumn<QString>("end");
        // Seconds from the Stop: before the recorder has closed the last file (it writes on for a moment
        // after a Stop), and after.
        QTest::addColumn<double>("after");
        QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM") << 1.0;
        QTest::newRow("session manager's quit") << QStringLiteral("quit event") << 1.0;
        QTest::newRow("session manager asks to save") << QStringLiteral("commit data") << 1.0;
        QTest::newRow("event loops told to exit") << QStringLiteral("exit") << 1.0;
        QTest::newRow("SIGTERM 0.1 s after Stop") << QStringLiteral("SIGTERM") << 0.1;
        QTest::newRow("session manager's quit 0.4 s after Stop") << QStringLiteral("quit event") << 0.4;
        QTest::newRow("session manager asks to save 0.7 s after Stop")
            << QStringLiteral("commit data") << 0.7;
        QTest::newRow("event loops told to exit 0.8 s after Stop") << QStringLiteral("exit") << 0.8;
    }
    void aSessionEndingWhileQuitWaitsKeepsTheLastWords()
    {
        QFETCH(QString, end);
        QFETCH(double, after);
        MeetingRoad road(QStringLiteral("meetingwire-session-end"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        // The recogniser still hears the second words when the test ends: only the session's end can end the
        // wait in time.
        const MeetingNotePtr note = stoppedWhileTheLastWordsAreHeard(road);
        QVERIFY(note);

        // As the program runs: the main loop ends first, then quit waits.
        QuitOnSignal quitOnSignal;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QApplication::exec();
        const double began = m_scheduler.uptime();
        QElapsedTimer wall;
        wall.start();
        bool sent = false;
        bool limitLetIn = false;
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            // Far from quit's limit, unless the wait outlasts what a session gives it: then the limit ends
            // it.
            if (wall.elapsed() > 20'000)
                limitLetIn = true;
            if (m_scheduler.uptime() - began < 2.0 || limitLetIn)
                advance(0.05);
            if (sent || m_scheduler.uptime() - began < after - 1e-6)
                return;
            sent = true;
            if (end == u"SIGTERM") {
                ::kill(::getpid(), SIGTERM);
            } else if (end == u"quit event") {
                QEvent quit(QEvent::Quit);
                QCoreApplication::sendEvent(qApp, &quit);
            } else if (end == u"commit data") {
                // No session manager runs here: the request comes as Qt sends it, with a stand-in for the
                // manager, which the wait does not read.
                alignas(QSessionManager) static char standIn[sizeof(QSessionManager)];
                Q_EMIT qGuiApp->commitDataRequest(*reinterpret_cast<QSessionManager*>(standIn));
            } else {
                QCoreApplication::exit(0);
            }
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        clock.stop();
        // Event loops work again after an exit, as after the program's own main loop.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QApplication::exec();
        QVERIFY(sent);
        QVERIFY2(!limitLetIn, "the wait went on after the session's end");
        QCOMPARE(note->transcript(), QString());
        QCOMPARE(road.keptFiles().size(), 2);
        QVERIFY(log.contains(QStringLiteral(
            "Kept the last words of the meeting as audio; they are transcribed at the next start")));
        road.endProgram();
        QCOMPARE(road.world.recordings(), QStringList());
    }

    // A problem ends a dictation started by its hotkey (the person dictates into a password field, the
    // recording can no longer be written): the person's next press of the hotkey while the panel says so,
    // meant to end the dictation, opens no microphone, and the press after it starts a dictation as usual.
    // Once the panel has gone, a press starts one at once.
    void theHotkeyPressedAfterAProblemEndedTheDictationRecordsNothing_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<double>("pressedAfter");
        QTest::addColumn<bool>("startsAtOnce");
        QTest::newRow("a password field, pressed while the panel says so")
            << "password field" << 1.0 << false;
        QTest::newRow("the recording cannot be written, pressed while the panel says so")
            << "write failed" << 1.0 << false;
        QTest::newRow("a password field, pressed after the panel has gone")
            << "password field" << AudioHUDService::problemDuration + 2.0 << true;
    }
    void theHotkeyPressedAfterAProblemEndedTheDictationRecordsNothing()
    {
        QFETCH(QString, problem);
        QFETCH(double, pressedAfter);
        QFETCH(bool, startsAtOnce);
        MeetingRoad road(QStringLiteral("meetingwire-problem-hotkey"), m_scheduler,
                         MeetingTailKeeper::quitWaitLimit, true);
        GlobalHotkeyManager* hotkeys = road.wiring->hotkeyManager();
        QVERIFY(hotkeys);
        FakeAccessibility accessibility;
        accessibility.focused = QStringLiteral("entry");
        accessibility.nodes[QStringLiteral("entry")] = {.role = QStringLiteral("AXSecureTextField"),
                                                        .value = QString(),
                                                        .editable = true,
                                                        .focused = true};
        Accessibility::setShared(&accessibility);
        const auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        road.world.router->setTextInsertion(road.world.insertion.get());
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;

        hotkeys->toggleTranscription();
        advance(0.6);
        QVERIFY(road.audio().isRecording());
        if (problem == u"password field") {
            road.speak(QStringLiteral("my secret"));
            advance(1.6);
        } else {
            Q_EMIT road.audio().recordingService().writeFailed(Error{
                QStringLiteral("WavWriter"), 1, QStringLiteral("Cannot write: No space left on device")});
        }
        // The clock runs on until the problem has ended the recording.
        QVERIFY(QTest::qWaitFor(
            [&] {
                advance(0.05);
                return !road.audio().isRecording();
            },
            20000));
        QVERIFY(log.contains(QStringLiteral("Dictation problem: ")));
        advance(pressedAfter);
        QVERIFY(!road.audio().isRecording());

        if (!startsAtOnce) {
            hotkeys->toggleTranscription();
            for (int step = 0; step < 10; ++step) {
                advance(0.1);
                QVERIFY(!road.audio().isRecording());
                QVERIFY(!road.audio().isAudioSetupInProgress());
            }
            QVERIFY(!road.audio().audioEngineService().audioEngine() ||
                    !road.audio().audioEngineService().audioEngine()->isRunning());
        }

        hotkeys->toggleTranscription();
        advance(0.6);
        QVERIFY(road.audio().isRecording());
        hotkeys->toggleTranscription();
        advance(1.0);
        QVERIFY(!road.audio().isRecording());
    }

    // While quit waits for a meeting's last words nothing new starts: neither a dictation by its hotkey
    // (Control+Alt) nor a meeting by its record button. Each is told why: the page gets the reason, and the
    // window that says what quitting waits for stays up. The wait keeps the meeting's words as before.
    void nothingNewStartsWhileQuitWaits()
    {
        MeetingRoad road(QStringLiteral("meetingwire-quit-closed"), m_scheduler, 2.0);
        QTRY_VERIFY(road.world.whisper->isReady());
        const MeetingNotePtr other = road.newNote();
        QVERIFY(other);
        AudioManagerRecordingCoordinator coordinator(road.audio());
        FakeSelectedTextCapture selection;
        QPointer<FakeKeyListener> listener;
        GlobalHotkeyManager hotkeys(
            coordinator, selection,
            [&]() -> std::unique_ptr<KeyListener> {
                auto made = std::make_unique<FakeKeyListener>();
                listener = made.get();
                return made;
            },
            *road.world.hotkeys);
        QVERIFY(listener);
        const MeetingNotePtr note = stoppedWhileTheLastWordsAreHeard(road);
        QVERIFY(note);
        LogCapture log;

        const double began = m_scheduler.uptime();
        bool tried = false;
        bool startedMeanwhile = false;
        QWidget* waitWindow = nullptr;
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&] {
            advance(0.05);
            if (tried && (road.audio().isRecording() || road.audio().isAudioSetupInProgress() ||
                          road.manager().isRecording()))
                startedMeanwhile = true;
            if (tried || m_scheduler.uptime() - began < 0.5)
                return;
            tried = true;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window->accessibleName() == u"Saving the meeting")
                    waitWindow = window;
            // Control and Alt pressed together and released: the dictation toggle.
            const auto modifiers = [&](qint64 key, quint64 flags) {
                Q_EMIT listener->keyEvent(KeyEvent{KeyEvent::Type::flagsChanged, key, flags, false});
            };
            modifiers(KeyCodes::leftControl, KeyFlags::control);
            modifiers(KeyCodes::leftOption, KeyFlags::control | KeyFlags::option);
            modifiers(KeyCodes::leftOption, KeyFlags::control);
            modifiers(KeyCodes::leftControl, 0);
            // Start Recording on the other note's page.
            road.manager().startRecording(other);
        });
        clock.start(10);
        road.meetings->tails().finishBeforeQuit();
        clock.stop();

        QVERIFY(tried);
        QVERIFY(waitWindow);
        QVERIFY(!startedMeanwhile);
        QVERIFY(!other->isRecording());
        QCOMPARE(log.count(QStringLiteral("No recording starts while Talvo quits")), 1);
        QCOMPARE(road.manager().recordingProblem(),
                 QStringLiteral(
                     "Talvo is finishing the meeting's last words and quits: nothing new is recorded."));
        QCOMPARE(road.keptFiles().size(), 2);
        road.endProgram();
        QCOMPARE(road.world.recordings(), QStringList());
    }

    // Kept words whose note is gone (its file deleted while the program was not running, the notes folder
    // there) are deleted at the next start, said once in the log; the start after it finds nothing kept.
    void keptWordsOfANoteThatIsGoneAreDeletedOnce()
    {
        MeetingRoad road(QStringLiteral("meetingwire-kept-gone"), m_scheduler, 2.0);
        const MeetingNotePtr kept = keptAtAQuit(road);
        QVERIFY(kept);
        road.meetings->storage().waitForIdle();
        const QString file = *road.meetings->storage().fileURL(kept->id());
        road.endProcess();
        QVERIFY(QFile::remove(file));
        const QString gone =
            QStringLiteral("The kept last words of a meeting note that no longer exists are deleted");
        {
            LogCapture log;
            road.startProgram();
            QTRY_VERIFY(!road.manager().isLoading());
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(gone), 20000);
            QCOMPARE(road.keptFiles(), QStringList());
            QCOMPARE(QDir(KeptMeetingAudio::defaultFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                     QStringList());
            road.endProcess();
        }
        LogCapture log;
        road.startProgram();
        QTRY_VERIFY(!road.manager().isLoading());
        QTRY_VERIFY(road.world.whisper->isReady());
        QCoreApplication::processEvents();
        QVERIFY(!log.contains(gone));
        QVERIFY(!log.contains(QStringLiteral("last words of a meeting")));
    }

    // Kept words whose note exists but is out of reach at a start stay kept, and reach the note once it is
    // listed again: its file cannot be read, or the notes folder is not there (not mounted yet) or empty
    // (not synced yet), and the welcome note made at that start makes it again; the start after that finds
    // a folder that is whole but says nothing of the note.
    void keptWordsStayWhileTheirNoteIsOutOfReach_data()
    {
        QTest::addColumn<QString>("road");
        // The first start ends as soon as its welcome note is written.
        QTest::addColumn<bool>("endsAtOnce");
        QTest::newRow("no read permission") << QStringLiteral("chmod 000") << false;
        QTest::newRow("a link out of the folder") << QStringLiteral("link") << false;
        QTest::newRow("folder not there, made again by the welcome note") << QStringLiteral("away") << false;
        QTest::newRow("folder empty") << QStringLiteral("empty") << false;
        QTest::newRow("folder not there, a start that ends at once") << QStringLiteral("away") << true;
        QTest::newRow("folder empty, a start that ends at once") << QStringLiteral("empty") << true;
    }
    void keptWordsStayWhileTheirNoteIsOutOfReach()
    {
        QFETCH(QString, road);
        QFETCH(bool, endsAtOnce);
        if (road == u"chmod 000" && ::geteuid() == 0)
            QSKIP("root reads a file without read permission");
        MeetingRoad world(QStringLiteral("meetingwire-kept-out-of-reach"), m_scheduler, 2.0);
        const MeetingNotePtr kept = keptAtAQuit(world);
        QVERIFY(kept);
        const QString id = kept->id();
        world.meetings->storage().waitForIdle();
        const QString folder = MeetingNoteStorage::defaultFolder();
        const QString file = *world.meetings->storage().fileURL(id);
        const QString away = folder + QStringLiteral(".away");
        world.endProcess();
        if (road == u"chmod 000") {
            QVERIFY(QFile::setPermissions(file, {}));
        } else if (road == u"link") {
            QVERIFY(QFile::rename(file, away));
            QVERIFY(QFile::link(away, file));
        } else {
            QVERIFY(QDir().rename(folder, away));
            if (road == u"empty")
                QVERIFY(QDir().mkpath(folder));
        }
        // Two starts: the second one finds the folder the first one's welcome note may have made.
        for (int start = 0; start < 2; ++start) {
            if (start == 0 && endsAtOnce) {
                // A start that ends the moment its welcome note is written (a crash, a session's end) leaves
                // what the disk holds then: the kept words are marked by that moment.
                world.startProgram();
                std::optional<bool> markedWhenWelcomed;
                connect(&world.manager(), &MeetingNoteManager::meetingNotesChanged, this, [&] {
                    if (markedWhenWelcomed || world.manager().meetingNotes().isEmpty())
                        return;
                    const QList<KeptMeetingAudio::Tail> tails =
                        KeptMeetingAudio(KeptMeetingAudio::defaultFolder()).tails();
                    markedWhenWelcomed =
                        !tails.isEmpty() && std::all_of(tails.cbegin(), tails.cend(), [](const auto& tail) {
                            return tail.notesFolderWasOutOfReach;
                        });
                });
                QTRY_VERIFY(!world.manager().isLoading());
                QVERIFY(markedWhenWelcomed.has_value());
                QVERIFY(*markedWhenWelcomed);
                world.endProcess();
                QCOMPARE(world.keptFiles().size(), 2);
                continue;
            }
            LogCapture log;
            world.startProgram();
            QTRY_VERIFY(!world.manager().isLoading());
            QTRY_VERIFY_WITH_TIMEOUT(
                log.contains(QStringLiteral("Keeping the last words of a meeting note that is not listed")),
                20000);
            QVERIFY(!log.contains(QStringLiteral("no longer exists are deleted")));
            QCOMPARE(world.keptFiles().size(), 2);
            world.endProcess();
        }
        if (road == u"chmod 000") {
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        } else if (road == u"link") {
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::rename(away, file));
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QDir().rename(away, folder));
        }
        aStartTranscribesTheKeptWords(world, id);
    }

    // A meeting passage whose recogniser run passes its time limit is kept for its note, said in the log,
    // and the next start transcribes it into the note; the passages after it reach the note at once.
    void aPassageThatPassesTheRecognisersTimeLimitIsKept()
    {
        MeetingRoad road(QStringLiteral("meetingwire-time-limit"), m_scheduler, 2.0);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        const MeetingNotePtr note = stoppedWhileTheLastWordsAreHeard(road);
        QVERIFY(note);
        const QString id = note->id();
        // Past the run's limit on the program's clock, while the recogniser still hears the first words; in
        // steps far shorter than the limit, so that the second words, heard once the first are given up, are
        // never given up too before the clock stops.
        const QString kept = QStringLiteral(
            "A passage of the meeting could not be transcribed; it stays kept for the next start");
        for (int step = 0; step < 400 && !log.contains(kept); ++step) {
            advance(0.25);
            QTest::qWait(20);
        }
        QVERIFY(log.contains(kept));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(note->transcript(), QStringLiteral("second words"), 20000);
        QTRY_COMPARE(road.keptFiles().size(), 1);
        road.endProcess();
        QCOMPARE(road.world.recordings(), QStringList());

        FakeProgram::Rule working;
        working.whenArgs = {QStringLiteral("-otxt")};
        working.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("kept words")}};
        road.rules = {road.rules.first(), working};
        road.recognizer.setRules(road.rules);
        road.startProgram();
        QTRY_VERIFY(!road.manager().isLoading());
        QTRY_COMPARE_WITH_TIMEOUT(road.keptFiles(), QStringList(), 20000);
        road.meetings->storage().waitForIdle();
        const auto stored =
            road.meetings->storage().parseMeetingNoteFile(*road.meetings->storage().fileURL(id));
        QVERIFY(stored);
        QCOMPARE(stored->data.transcript, QStringLiteral("second words\n\nkept words"));
    }

    // The disk the meeting is recorded on fills up: the recording stops and the meeting ends with it at
    // once, its reason on its page and told once; the words said before stay in the note, the last ones
    // too (the recogniser works in the private runtime folder), whether room is made again or not, and
    // nothing of the voice stays behind. The full disk is the only reason told.
    void aMeetingWhoseRecordingCannotBeWrittenEndsWithItsWords_data()
    {
        QTest::addColumn<bool>("roomMadeAgain");
        QTest::newRow("room made again") << true;
        QTest::newRow("the disk stays full") << false;
    }
    void aMeetingWhoseRecordingCannotBeWrittenEndsWithItsWords()
    {
        QFETCH(bool, roomMadeAgain);
        // Unmounted after the road has gone, when no file of it is open on the disk.
        std::optional<SmallDisk> disk;
        MeetingRoad road(QStringLiteral("meetingwire-diskfull"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        QVERIFY(QDir().mkpath(KeptMeetingAudio::defaultFolder()));
        disk.emplace(KeptMeetingAudio::defaultFolder());
        if (!disk->isMounted())
            QSKIP(SmallDisk::unavailable);
        LogCapture log;
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);
        road.manager().startRecording(note);
        advance(0.6);
        road.speak(QStringLiteral("first words"));
        advance(1.6); // the silence after it cuts the phrase off
        QTRY_COMPARE_WITH_TIMEOUT(note->transcript(), QStringLiteral("first words"), 15000);
        // Its recording goes once its words are in the note's file: the one being made is left.
        QTRY_COMPARE(road.keptFiles().size(), 1);

        // The next phrase runs into a disk that fills as it is said.
        road.speak(QStringLiteral("second words"));
        QVERIFY(disk->fill());
        const QString cannotWrite = QStringLiteral("cannot be written any more");
        for (int step = 0; step < 20 && !log.contains(cannotWrite); ++step) {
            road.decoders.last()->say({QStringLiteral("second"), QStringLiteral("words")});
            advance(0.25);
        }
        QVERIFY(log.contains(cannotWrite));
        const QString reason = dictationProblemMessage(DictationProblem::diskFull);
        QTRY_VERIFY(log.contains(QStringLiteral("Dictation problem: ")));
        QVERIFY(!road.manager().isRecording());
        QVERIFY(!note->isRecording());
        QCOMPARE(road.manager().recordingProblem(), std::optional(reason));

        // The phrase recorded before the failure comes in.
        if (roomMadeAgain)
            QVERIFY(disk->makeRoom());
        advance(2.0);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")), 15000);
        QCOMPARE(note->transcript(), QStringLiteral("first words\n\nsecond words"));
        QVERIFY(note->summary().isEmpty());
        QVERIFY(!road.audio().isRecording());
        QCOMPARE(log.count(QStringLiteral("Dictation problem: ") + reason), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("Dictation problem: ")).size(), 1);
        QTRY_COMPARE(road.keptFiles(), QStringList());
        if (!roomMadeAgain)
            QVERIFY(disk->makeRoom());
        QCOMPARE(
            log.count(QStringLiteral("⚠️ MeetingNoteManager: The meeting recording stopped: ") + reason),
            1);
        QTRY_COMPARE(road.world.recordings(), QStringList());
    }

    // The microphone goes during a meeting and cannot be opened again: the meeting ends at once, the reason
    // on its page, and the words said before, still being transcribed, go into its note.
    void aMeetingWhoseMicrophoneIsLostEndsWithItsWords()
    {
        MeetingRoad road(QStringLiteral("meetingwire-micgone"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        LogCapture log;
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);
        road.manager().startRecording(note);
        advance(0.6);
        road.speak(QStringLiteral("first words"));
        advance(1.6);
        // Still being transcribed when the microphone is given up.
        road.recogniserTakes(QStringLiteral("second words"), 3000);
        road.speak(QStringLiteral("second words"));
        advance(1.6); // the silence after it cuts it off

        road.mic.alwaysFail = true;
        QVERIFY(!road.mic.sources.isEmpty() && road.mic.sources.last());
        road.mic.sources.last()->breakStream(
            Error{QStringLiteral("FileCaptureSource"), 2, QStringLiteral("the device was unplugged")});
        for (int step = 0; step < 200 && road.manager().isRecording(); ++step)
            advance(0.1);
        QVERIFY(!road.manager().isRecording());
        QVERIFY(!note->isRecording());
        const QString reason = audioErrorMessage(AudioError::microphoneStopped);
        QCOMPARE(road.manager().recordingProblem(), std::optional(reason));
        QVERIFY(!road.audio().isRecording());

        advance(2.0);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The last words of the meeting are in")), 15000);
        QCOMPARE(note->transcript(), QStringLiteral("first words\n\nsecond words"));
        QVERIFY(note->summary().isEmpty());
        QCOMPARE(
            log.count(QStringLiteral("⚠️ MeetingNoteManager: The meeting recording stopped: ") + reason),
            1);
        QTRY_COMPARE(road.world.recordings(), QStringList());
    }

    // A problem (a phrase of an earlier dictation that could not be transcribed) stops a meeting's recording
    // at any moment of its set-up or after: the meeting is never left "recording" without a recording.
    void aProblemDuringTheSetUpEndsTheMeeting_data()
    {
        QTest::addColumn<double>("after"); // -1: before anything scheduled at the start has run
        QTest::newRow("as the start is asked for") << -1.0;
        QTest::newRow("at the start") << 0.0;
        QTest::newRow("before the microphone opens") << 0.02;
        QTest::newRow("before capture begins") << 0.04;
        QTest::newRow("as capture begins") << 0.06;
        QTest::newRow("recording") << 0.6;
    }
    void aProblemDuringTheSetUpEndsTheMeeting()
    {
        QFETCH(double, after);
        MeetingRoad road(QStringLiteral("meetingwire-setupproblem"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        const MeetingNotePtr note = road.newNote();
        QVERIFY(note);
        road.manager().startRecording(note);
        QVERIFY(road.manager().isRecording());
        if (after >= 0)
            advance(after);
        Q_EMIT road.wiring->segmentQueue().transcriptionFailed(
            Error{QStringLiteral("Recognizer"), 3, QStringLiteral("Process failed: ")});
        advance(2.0);
        QVERIFY(!road.audio().isRecording());
        QVERIFY(!road.audio().isAudioSetupInProgress());
        QVERIFY(!road.manager().isRecording());
        QVERIFY(!note->isRecording());
        QVERIFY(road.manager().recordingProblem());
        QTRY_VERIFY(road.manager().meetingsFinishing().isEmpty());
        // The next meeting starts.
        road.manager().startRecording(note);
        advance(0.6);
        QVERIFY(road.audio().isRecording());
        road.manager().stopRecording(note);
        advance(2.0);
    }

    // The adapter between the meeting notes and the recording coordinator, on its own.
    void theRecorderRefusesAStartWhileADictationRecords_data()
    {
        QTest::addColumn<double>("after");
        QTest::newRow("setting up") << 0.0;
        QTest::newRow("recording") << 0.6;
    }
    void theRecorderRefusesAStartWhileADictationRecords()
    {
        QFETCH(double, after);
        MeetingRoad road(QStringLiteral("meetingwire-refuse"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        AuthenticationSignInState signIn(*road.world.auth);
        AudioManagerMeetingRecorder recorder(road.audio(), &signIn);
        road.audio().setRecordingMode(RecordingMode::transcriptionOnly);
        road.audio().startRecording();
        advance(after);
        const quint64 dictation = road.audio().currentRecording().id;
        QCOMPARE(recorder.startMeetingRecording(),
                 std::optional(QStringLiteral(
                     "A dictation is being recorded. Stop it, then start the meeting recording.")));
        advance(0.1);
        QCOMPARE(road.audio().recordingMode(), std::optional(RecordingMode::transcriptionOnly));
        QCOMPARE(road.audio().currentRecording(), (RecordingOrigin{dictation, false}));
        QVERIFY(!recorder.isInMeetingMode());
        advance(2.0);
    }

    // The meeting mode the adapter reports for transcripts that do not say their recording, and the end it
    // reports: its own meeting's, once, never a dictation's.
    void theRecorderFollowsItsOwnMeeting()
    {
        MeetingRoad road(QStringLiteral("meetingwire-mode"), m_scheduler);
        QTRY_VERIFY(road.world.whisper->isReady());
        AuthenticationSignInState signIn(*road.world.auth);
        AudioManagerMeetingRecorder recorder(road.audio(), &signIn);
        QSignalSpy finished(&recorder, &MeetingRecorder::meetingFinished);
        QVERIFY(!recorder.isInMeetingMode());

        QVERIFY(!recorder.startMeetingRecording());
        const quint64 meeting = recorder.meetingRecordingId();
        QCOMPARE(road.audio().currentRecording(), (RecordingOrigin{meeting, true}));
        advance(0.6);
        QVERIFY(recorder.isInMeetingMode());
        road.speak(QStringLiteral("meeting words"));
        QVERIFY(recorder.stopMeetingRecording());
        advance(0.05);
        // A dictation records while the meeting's last words wait: its words are not the meeting's.
        road.startDictation();
        QVERIFY(!recorder.isInMeetingMode());
        QVERIFY(road.audio().currentRecording().id != meeting);
        road.speak(QStringLiteral("dictated words"));
        advance(1.6);
        road.audio().stopRecording();
        advance(2.0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
        QCOMPARE(finished.first().first().toULongLong(), meeting);
        QTRY_COMPARE(road.typed.inserted, QStringList{QStringLiteral("dictated words")});
        QVERIFY(!recorder.isInMeetingMode());
        QCOMPARE(finished.size(), 1);
    }
};

QTEST_MAIN(MeetingWiringTest)
#include "tst_meetingwire.moc"
