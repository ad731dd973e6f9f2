// A meeting recorded with the real program under the test X server: the meeting note's Start button, two
// phrases spoken into PulseAudio's virtual microphone, Stop pressed right after the second phrase (its words
// are still being transcribed then), both read back from the transcript tab and the note's file, a built-in
// template applied by the local model (the fake model server); quit, and started again all of it is there.
// Then the two roads that leave right after Stop: quitting at once, and a dictation into another program's
// text field a second later.
#include "../dictation/SpeechTestKit.h"
#include "../input/TargetProcess.h"
#include "AtSpiDriver.h"
#include "FakeModelServer.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"
#include "meetings/MeetingNoteManager.h"
#include "speech/PocketSphinxDecoder.h"
#include "templates/BuiltInTemplates.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

#include <memory>

#include <csignal>

class MeetingNotesEndToEndTest : public QObject
{
    Q_OBJECT

    QString m_played;
    // The same two phrases with a longer pause between them: on a busy machine the pause is still heard.
    QString m_playedApart;
    QString m_recognizer;

    static inline const QString first = QStringLiteral("please open the window");
    static inline const QString second = QStringLiteral("send the report tomorrow morning");
    static inline const QString answer =
        QStringLiteral("## Action Items\n\n- Send the report tomorrow morning.");

    static QString fileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static QString meetingNotesDir(const TalvoUnderTest& talvo)
    {
        return talvo.dataDir() + QStringLiteral("/LocalMeetingNotes");
    }

    static QStringList noteFiles(const TalvoUnderTest& talvo)
    {
        return QDir(meetingNotesDir(talvo)).entryList({QStringLiteral("*.md")}, QDir::Files);
    }

    static bool hasBoth(const QString& text)
    {
        return text.contains(first, Qt::CaseInsensitive) && text.contains(second, Qt::CaseInsensitive);
    }

    // Starts Talvo and opens the meeting notes with a click; the window is active.
    static std::unique_ptr<AtSpiDriver> openMeetingNotes(TalvoUnderTest& talvo)
    {
        if (!talvo.start() || !talvo.waitForLog(QStringLiteral("📱 APP: Showing the content")) ||
            !talvo.activateMainWindow())
            return {};
        auto ui = std::make_unique<AtSpiDriver>(talvo.pid());
        if (!ui->waitFor(QStringLiteral("Meeting Notes"), QStringLiteral("list item")).click() ||
            !ui->waitFor(QStringLiteral("Start Recording"), QStringLiteral("push button")))
            return {};
        return ui;
    }

    static bool showTab(AtSpiDriver& ui, const QString& name)
    {
        return ui.waitFor(name, QStringLiteral("page tab")).press();
    }

    // The recordings of the voice in Talvo's runtime folder.
    static QStringList recordings()
    {
        return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/talvo"))
            .entryList({QStringLiteral("recording_*.wav")}, QDir::Files);
    }

    // A returning user with the phrase recogniser and an installed speech model, without local models.
    void prepare(TalvoUnderTest& talvo)
    {
        talvo.storeProfile();
        talvo.defaults().set(DefaultsKeys::localLLMEnabled, false);
        talvo.defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        talvo.defaults().set(DefaultsKeys::recognizerPath, m_recognizer);
        QVERIFY(QDir().mkpath(talvo.home() + QStringLiteral("/data/Whisper")));
        QFile model(talvo.home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("model");
    }

    // Records both phrases into the note shown (the welcome note of a first start) and presses Stop right
    // after the second, unless `stop` is false; the note's file.
    QString recordAndStop(TalvoUnderTest& talvo, AtSpiDriver& ui, bool stop = true)
    {
        if (!QTest::qWaitFor([&] { return noteFiles(talvo).size() == 1; }, 10000) ||
            !talvo.waitForLog(QStringLiteral("Model preloaded successfully"), 30000))
            return {};
        const QString file = meetingNotesDir(talvo) + u'/' + noteFiles(talvo).first();
        const int started = talvo.logCount(QStringLiteral("AudioManager: Speech recognition started"));
        if (!ui.find(QStringLiteral("Start Recording"), QStringLiteral("push button")).press() ||
            !QTest::qWaitFor(
                [&] {
                    return talvo.logCount(QStringLiteral("AudioManager: Speech recognition started")) >
                           started;
                },
                10000))
            return {};
        const AtSpiElement stopButton =
            ui.find(QStringLiteral("Stop Recording"), QStringLiteral("push button"));
        if (!stopButton || !SpeechTestKit::play(m_playedApart))
            return {};
        QTest::qWait(300);
        return !stop || stopButton.press() ? file : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        TALVO_REQUIRE_SPEECH();
        const QString work = TestServices::scratchDir(QStringLiteral("meeting-notes-e2e-audio"));
        // The first phrase is cut off at its pause; the second is still the open segment at the stop.
        m_played = work + QStringLiteral("/played.wav");
        const auto spoken = SpeechFixture::writeSpeech(m_played, work, {0.3, first, 2.0, second, 0.3});
        QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
        m_playedApart = work + QStringLiteral("/played-apart.wav");
        QVERIFY(SpeechFixture::writeSpeech(m_playedApart, work, {0.3, first, 3.5, second, 0.3}));
        const auto recognizer = SpeechTestKit::phraseRecognizer(work);
        QVERIFY2(recognizer, recognizer ? "" : qPrintable(recognizer.error().message));
        m_recognizer = *recognizer;
    }

    void aMeetingIsRecordedRewrittenAndFoundAgain()
    {
        FakeModelServer server(QStringLiteral("meeting-notes-e2e-server"));
        server.setScript(
            {{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
             {QStringLiteral("run"), QJsonObject{{QStringLiteral("chunks"), QJsonArray{answer}}}}});
        TalvoUnderTest talvo(QStringLiteral("meeting-notes-e2e"));
        talvo.storeProfile();
        talvo.useModelServer(server, QStringLiteral("llama3"));
        talvo.defaults().set(DefaultsKeys::recognizerPath, m_recognizer);
        // An installed speech model: the recogniser above reads none, but Talvo records only with one.
        QVERIFY(QDir().mkpath(talvo.home() + QStringLiteral("/data/Whisper")));
        QFile model(talvo.home() + QStringLiteral("/data/Whisper/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("model");
        model.close();

        // A first start finds no meeting notes and writes the welcome note; the person makes a new one.
        std::unique_ptr<AtSpiDriver> ui = openMeetingNotes(talvo);
        QVERIFY(ui);
        QTRY_COMPARE_WITH_TIMEOUT(noteFiles(talvo).size(), 1, 10000);
        const QString welcome = noteFiles(talvo).first();
        QVERIFY(ui->find(QStringLiteral("New Note"), QStringLiteral("push button")).press());
        QTRY_COMPARE_WITH_TIMEOUT(noteFiles(talvo).size(), 2, 10000);
        QStringList created = noteFiles(talvo);
        created.removeOne(welcome);
        const QString file = meetingNotesDir(talvo) + u'/' + created.first();
        // The new, empty note is the one shown (the welcome note has text).
        const AtSpiElement editor = ui->waitFor(QStringLiteral("Meeting notes"), QStringLiteral("text"));
        TALVO_VERIFY2(editor, qPrintable(ui->dump()));
        QTRY_VERIFY_WITH_TIMEOUT(editor.text().isEmpty(), 10000);
        QVERIFY(talvo.waitForLog(QStringLiteral("Model preloaded successfully"), 30000));

        QVERIFY(showTab(*ui, QStringLiteral("Transcript")));
        QVERIFY(ui->find(QStringLiteral("Start Recording"), QStringLiteral("push button")).press());
        QVERIFY(ui->waitFor(QStringLiteral("Stop Recording"), QStringLiteral("push button")));
        QVERIFY(talvo.waitForLog(QStringLiteral("AudioManager: Speech recognition started"), 10000));

        const AtSpiElement stop = ui->find(QStringLiteral("Stop Recording"), QStringLiteral("push button"));
        QVERIFY(stop);
        QVERIFY(SpeechTestKit::play(m_played));
        // Stopped as soon as the second phrase is said, a moment after it ends as a person's hand would be:
        // its words are transcribed after the stop.
        QTest::qWait(300);
        QVERIFY(stop.press());
        QVERIFY(ui->waitFor(QStringLiteral("Start Recording"), QStringLiteral("push button")));
        QVERIFY(talvo.waitForLog(QStringLiteral("Speech recognition stopped"), 10000));
        // The transcript tab follows the passages as they come in, the last words too, and the file has
        // them all.
        AtSpiElement transcript = ui->waitFor(QStringLiteral("Transcript"), QStringLiteral("text"), 30000);
        TALVO_VERIFY2(transcript, qPrintable(ui->dump()));
        QTRY_VERIFY2_WITH_TIMEOUT(hasBoth(transcript.text()), qPrintable(transcript.text()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(hasBoth(fileText(file)), 5000);
        QVERIFY(talvo.waitForLog(QStringLiteral("The last words of the meeting are in"), 10000));

        // The first built-in template, picked from the template menu with the pointer, then Apply.
        const AtSpiElement picker = ui->find(QStringLiteral("Template"), QStringLiteral("combo box"));
        TALVO_VERIFY2(picker, qPrintable(ui->dump()));
        QVERIFY(picker.click());
        const QString templateName = builtInTemplates().first().name;
        const AtSpiElement item = ui->waitFor([&](const AtSpiElement& e) {
            return e.role() == QLatin1String("list item") && e.name().endsWith(templateName);
        });
        TALVO_VERIFY2(item, qPrintable(ui->dump()));
        QVERIFY(item.click());
        const AtSpiElement apply =
            ui->waitFor(QStringLiteral("Apply template"), QStringLiteral("push button"));
        TALVO_VERIFY2(apply, qPrintable(ui->dump()));
        QVERIFY(apply.press());
        QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(answer), 30000);
        // One model run was asked for the note (the others warm the model up), with the transcript in it.
        QStringList prompts;
        for (const QJsonObject& run : server.runs(QStringLiteral("run"))) {
            const QString prompt = run.value(QStringLiteral("stdin")).toString();
            if (prompt.contains(QStringLiteral("## Meeting Note Content")))
                prompts.append(prompt);
        }
        QCOMPARE(prompts.size(), 1);
        QVERIFY(hasBoth(prompts.first()));
        QVERIFY(showTab(*ui, QStringLiteral("Notes")));
        QTRY_COMPARE_WITH_TIMEOUT(ui->waitFor(QStringLiteral("Meeting notes"), QStringLiteral("text")).text(),
                                  answer, 5000);
        QVERIFY(talvo.quit());
        ui.reset();

        // Started again: the rewritten note, its transcript and its template are all there. The local model
        // is not needed to read them, so the second start does without it.
        talvo.defaults().set(DefaultsKeys::localLLMEnabled, false);
        const QString stored = fileText(file);
        QVERIFY(stored.contains(QStringLiteral("templateId: ") + builtInTemplates().first().idText()));
        // Nothing made a summary, so none is written.
        QVERIFY2(!stored.contains(QStringLiteral("## Summary")), qPrintable(stored));
        ui = openMeetingNotes(talvo);
        QVERIFY(ui);
        QTRY_COMPARE_WITH_TIMEOUT(ui->waitFor(QStringLiteral("Meeting notes"), QStringLiteral("text")).text(),
                                  answer, 10000);
        QVERIFY(showTab(*ui, QStringLiteral("Transcript")));
        transcript = ui->waitFor(QStringLiteral("Transcript"), QStringLiteral("text"));
        QVERIFY2(hasBoth(transcript.text()), qPrintable(transcript.text()));
        // The Summary tab says how a summary is made.
        QVERIFY(showTab(*ui, QStringLiteral("Summary")));
        QVERIFY(ui->waitFor(
            QStringLiteral("No summary yet. To summarize this meeting, choose a template above and "
                           "press Apply: its summary is written into the Notes tab."),
            QStringLiteral("label")));
        QCOMPARE(noteFiles(talvo).size(), 2);
        QVERIFY(talvo.quit());
        QCOMPARE(fileText(file), stored);
    }

    // Quit at once after Stop, or while the meeting is still being recorded: the meeting ends, and the words
    // still being transcribed are waited for, and saved.
    void quittingRightAfterStopKeepsTheLastWords_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stopped") << true;
        QTest::newRow("still recording") << false;
    }
    void quittingRightAfterStopKeepsTheLastWords()
    {
        QFETCH(bool, stop);
        TalvoUnderTest talvo(QStringLiteral("meeting-notes-e2e-quit"));
        prepare(talvo);
        const QStringList before = recordings();
        std::unique_ptr<AtSpiDriver> ui = openMeetingNotes(talvo);
        QVERIFY(ui);
        const QString file = recordAndStop(talvo, *ui, stop);
        QVERIFY(!file.isEmpty());
        QVERIFY(talvo.quit(40000));
        QVERIFY2(hasBoth(fileText(file)), qPrintable(fileText(file)));
        QVERIFY(talvo.logHas(QStringLiteral("The last words of the meeting are in")));
        QCOMPARE(recordings(), before);
    }

    // Talvo is killed (a crash, kill -9, a power cut) while the recogniser still hears the meeting's first
    // phrase: during the meeting, right after its Stop, or while quitting waits for its last words. Every
    // recorded phrase is kept, and the next start puts each into the note, once.
    void aMeetingKilledKeepsEveryRecordedPhrase_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("during the meeting") << QStringLiteral("recording");
        QTest::newRow("right after Stop") << QStringLiteral("stopped");
        QTest::newRow("while quitting waits") << QStringLiteral("quitting");
    }
    void aMeetingKilledKeepsEveryRecordedPhrase()
    {
        QFETCH(QString, moment);
        TalvoUnderTest talvo(QStringLiteral("meeting-notes-e2e-kill"));
        prepare(talvo);
        // The recogniser holds on every phrase while "hold" exists (and fails once it goes).
        const QString work = TestServices::scratchDir(QStringLiteral("meeting-notes-e2e-kill-work"));
        const QString hold = work + QStringLiteral("/hold");
        const QString held = work + QStringLiteral("/held");
        const QString holding = work + QStringLiteral("/recognize-holding");
        QFile script(holding);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\ncase \" $* \" in *\" -otxt \"*) if [ -e '" + QFile::encodeName(hold) +
                     "' ]; then : > '" + QFile::encodeName(held) + "'; while [ -e '" +
                     QFile::encodeName(hold) + "' ]; do sleep 0.1; done; exit 1; fi;; esac\nexec '" +
                     QFile::encodeName(m_recognizer) + "' \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        talvo.defaults().set(DefaultsKeys::recognizerPath, holding);
        QFile(hold).open(QIODevice::WriteOnly);

        std::unique_ptr<AtSpiDriver> ui = openMeetingNotes(talvo);
        QVERIFY(ui);
        const QString file = recordAndStop(talvo, *ui, moment != u"recording");
        QVERIFY(!file.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held), 30000);
        if (moment == u"quitting") {
            ::kill(pid_t(talvo.pid()), SIGTERM);
            QVERIFY(talvo.waitForLog(QStringLiteral("Quitting waits for the last words of the meeting")));
        }
        talvo.stop(); // SIGKILL
        ui.reset();
        QVERIFY2(!hasBoth(fileText(file)), qPrintable(fileText(file)));

        QFile::remove(hold);
        ui = openMeetingNotes(talvo);
        QVERIFY(ui);
        QTRY_VERIFY2_WITH_TIMEOUT(hasBoth(fileText(file)), qPrintable(fileText(file)), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(talvo.dataDir() + QStringLiteral("/MeetingAudio"))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                                  QStringList(), 30000);
        QVERIFY(talvo.quit(40000));
        const QString stored = fileText(file);
        QCOMPARE(stored.count(first, Qt::CaseInsensitive), 1);
        QCOMPARE(stored.count(second, Qt::CaseInsensitive), 1);
    }

    // A dictation into another program's field a second after Stop types nothing of the meeting, and the
    // meeting's last words still reach the note.
    void aDictationRightAfterStopTakesNothingFromTheMeeting()
    {
        TalvoUnderTest talvo(QStringLiteral("meeting-notes-e2e-dictation"));
        prepare(talvo);
        const QStringList before = recordings();
        std::unique_ptr<AtSpiDriver> ui = openMeetingNotes(talvo);
        QVERIFY(ui);
        QVERIFY(talvo.waitForLog(QStringLiteral("Listening for the hotkeys"), 30000));
        TargetProcess field;
        QVERIFY(field.start(TargetProcess::GtkEntry));
        const QString file = recordAndStop(talvo, *ui);
        QVERIFY(!file.isEmpty());
        QTest::qWait(1000);
        const QString started = QStringLiteral("AudioManager: Speech recognition started");
        const int dictations = talvo.logCount(started);
        XdoTool::key(QStringLiteral("ctrl+alt"));
        QTRY_VERIFY_WITH_TIMEOUT(talvo.logCount(started) > dictations, 10000);
        QVERIFY(talvo.waitForLog(QStringLiteral("The last words of the meeting are in"), 30000));
        const QString stopped = QStringLiteral("Stopping recording and processing audio");
        const int stops = talvo.logCount(stopped);
        XdoTool::key(QStringLiteral("ctrl+alt"));
        QTRY_VERIFY_WITH_TIMEOUT(talvo.logCount(stopped) > stops, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(hasBoth(fileText(file)), 10000);
        QVERIFY(talvo.quit(40000));
        QVERIFY2(hasBoth(fileText(file)), qPrintable(fileText(file)));
        QCOMPARE(field.text(), QString());
        QCOMPARE(recordings(), before);
    }
};

QTEST_GUILESS_MAIN(MeetingNotesEndToEndTest)
#include "tst_meeting_notes_e2e.moc"
