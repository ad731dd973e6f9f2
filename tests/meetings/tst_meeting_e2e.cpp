// A meeting recorded as the application assembles it: the meeting-note page starts the recording, speech
// played into PulseAudio's virtual microphone is transcribed by the built-in recogniser into the note's
// transcript and file, the recording stops, a built-in template is applied by the local model (the fake
// model-server program), and a new start of the meeting notes finds all of it again.
#include "../app/DictationWorld.h"
#include "../dictation/SpeechFixture.h"
#include "FakeModelServer.h"
#include "LogCapture.h"
#include "app/wiring/ChatWiring.h"
#include "app/wiring/DictationWiring.h"
#include "app/wiring/MeetingWiring.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatService.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "dictation/AudioManager.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelLoader.h"
#include "meetings/MeetingNoteDetailView.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "meetings/MeetingTranscriptTab.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "scheduler/Scheduler.h"
#include "speech/PocketSphinxDecoder.h"
#include "templates/BuiltInTemplates.h"
#include "templates/TemplateStorage.h"

#include <QJsonArray>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// Drives the meeting page through two lives of the application over one data folder. The setup
// step builds a sound file of two spoken phrases and a small script that starts the recogniser.
// The test then lets a first set of services record, transcribe and rewrite a note inside an inner
// block, and lets that block end. A second set reads the same note back, so what the last checks
// see has been through the file. The services refer to each other by address, so the order of
// declaration, and of the resets at the end, matters.
class MeetingRoadTest : public QObject
{
    Q_OBJECT

    QString m_work;
    QString m_played;
    QString m_recognizer;

    // The script made in the setup gives the recogniser the phrases.gram grammar, so a changed
    // phrase here needs a matching change there.
    static inline const QString first = QStringLiteral("please open the window");
    static inline const QString second = QStringLiteral("send the report tomorrow morning");
    static inline const QString answer =
        QStringLiteral("## Action Items\n\n- Send the report tomorrow morning.");

    void speakIntoTheMicrophone()
    {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=vsink"), m_played});
        QVERIFY(player.waitForStarted(5000));
        // Polling runs the event loop of this process while the player sounds; blocking in
        // waitForFinished would stop queued work of the recording under test.
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 30000);
        QCOMPARE(player.exitCode(), 0);
    }

    // A file that cannot be opened reads as empty text, so a polling check just stays false until
    // the first save has made it.
    static QString fileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        TALVO_REQUIRE_SERVICE(SpeechFixture::toolsAvailable(), "espeak-ng and sox");
        TALVO_REQUIRE_SERVICE(PocketSphinxDecoder::isInstalled(), "the PocketSphinx English model");
        m_work = TestServices::scratchDir(QStringLiteral("meeting-e2e-audio"));
        // The sound runs as 0.3 s of silence, the first phrase, 2 s of silence, the second phrase,
        // 2 s of silence; the pauses keep the phrases apart.
        QByteArray pcm = SpeechFixture::silence(0.3);
        for (const QString& phrase : {first, second}) {
            const auto spoken = SpeechFixture::speak(phrase, m_work);
            // The message is chosen by the outcome because error() may only be read when speaking
            // failed, and the macro may evaluate its message on success too.
            QVERIFY2(spoken, spoken ? "" : qPrintable(spoken.error().message));
            pcm += *spoken + SpeechFixture::silence(2.0);
        }
        m_played = m_work + QStringLiteral("/played.wav");
        QVERIFY(SpeechFixture::writeWav(m_played, pcm));

        const QString recognize = TestServices::buildDir() + QStringLiteral("/src/talvo-recognize");
        QVERIFY(QFileInfo(recognize).isExecutable());
        m_recognizer = m_work + QStringLiteral("/recognize-phrases");
        QFile script(m_recognizer);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script puts the grammar option before whatever arguments the caller passes on with
        // "$@". With exec the recogniser takes the place of the shell, so a signal or a closed
        // pipe reaches it directly. The single quotes keep paths with spaces whole.
        script.write("#!/bin/sh\nexec '" + recognize.toUtf8() + "' --jsgf '" +
                     TestServices::sourceDir().toUtf8() + "/tests/dictation/fixtures/phrases.gram' \"$@\"\n");
        // Closing writes out the buffered text and gives up the write handle, without which the
        // system can refuse to run the script.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void aMeetingIsRecordedRewrittenAndFoundAgain()
    {
        DictationWorld world(QStringLiteral("meeting-e2e"), true);
        world.startServices(m_recognizer);
        // The speech model has to be loaded before the recording starts, or the time limits below
        // would also have to cover the loading.
        QTRY_VERIFY_WITH_TIMEOUT(world.whisper->preloadedModel().has_value(), 20000);

        // The local model: the fake model server, answering every run with the rewritten note.
        world.defaults.setValue(QStringLiteral("localLLMEnabled"), true);
        FakeModelServer fake(QStringLiteral("meeting-e2e-server"));
        // The fake knows one model and answers each run with a single chunk, so the text expected
        // in the note is exactly this constant.
        fake.setScript(
            {{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
             {QStringLiteral("run"), QJsonObject{{QStringLiteral("chunks"), QJsonArray{answer}}}}});
        ModelInference inference(fake.command(), fake.root() + QStringLiteral("/client-models"));
        ModelDownloader downloader(fake.command(), fake.root() + QStringLiteral("/client-models"));
        LLMManager llm(fake.command(), QString(), &inference, &downloader);
        ModelLoader loader(&llm);
        // The shared pointer leads to a local object, which is why it is set back to null at the
        // end of the test, while the loader still exists.
        ModelLoader::setShared(&loader);
        QFuture<Result<void>> serving = llm.startServer();
        QTRY_VERIFY_WITH_TIMEOUT(serving.isFinished(), 30000);
        QVERIFY(serving.result().has_value());

        FolderManager folders;
        // Folders and templates live outside the inner block, as both sets of services use them.
        TemplateStorage templates(world.root + QStringLiteral("/data/Talvo/Templates"));
        QString noteId;
        {
            // Objects of this block go in reverse order: the page first, then the meeting,
            // dictation and chat services it works with.
            ChatService chats;
            ChatCreationService creation;
            ChatWiring chat(chats, creation, folders, loader, nullptr);
            DictationWiring dictation(*world.auth, {.startHotkeys = false});
            AudioManager& audio = dictation.audioManager();
            MeetingWiring meetings(audio, *world.auth, &folders);
            // The router is handed a manager that dies with this block, so it is taken back on the
            // last line of the block.
            world.router->setMeetingNoteManager(&meetings.manager());
            MeetingNoteDetailView page({meetings.manager(),
                                        templates,
                                        &LocalLLMChatService::shared(),
                                        world.defaults,
                                        Scheduler::shared(),
                                        &folders,
                                        {}});
            page.resize(1100, 720);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            // The test creates no note; the page comes up with one by itself, and the next lines
            // dereference it.
            QTRY_VERIFY_WITH_TIMEOUT(page.meetingNote(), 5000);
            const MeetingNotePtr note = page.meetingNote();
            noteId = note->id();
            const QString file = *meetings.storage().fileURL(noteId);
            page.selectTab(MeetingNoteDetailView::MeetingTab::transcript);

            // Capturing starts before the click, so the start line cannot slip by unseen.
            LogCapture log;
            QTest::mouseClick(page.recordingButton(), Qt::LeftButton);
            QCOMPARE(page.recordingButton()->text(), QStringLiteral("Stop Recording"));
            // The button changes its text at once, but speech is heard only when recognition has
            // started; playing earlier could lose the first phrase.
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("AudioManager: Speech recognition started")),
                                     5000);
            QCOMPARE(audio.recordingMode(), std::optional(RecordingMode::meetingTranscription));

            speakIntoTheMicrophone();
            QPlainTextEdit* shown = page.transcriptTab()->view();
            // Only the second phrase is waited for: it was spoken last, so the first must be there
            // already when it shows.
            QTRY_VERIFY_WITH_TIMEOUT(shown->toPlainText().contains(second, Qt::CaseInsensitive), 30000);
            QVERIFY(shown->isVisible());
            QVERIFY(shown->toPlainText().contains(first, Qt::CaseInsensitive));
            // The view shows the words before the file holds them, as the save follows on its own,
            // so the file gets its own wait.
            QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(second, Qt::CaseInsensitive), 5000);
            QVERIFY(fileText(file).contains(first, Qt::CaseInsensitive));

            QTest::mouseClick(page.recordingButton(), Qt::LeftButton);
            QCOMPARE(page.recordingButton()->text(), QStringLiteral("Start Recording"));
            // Stopping goes on after the button has changed back. Both flags are checked, since a
            // recording being stopped is neither over nor running.
            QTRY_VERIFY_WITH_TIMEOUT(!audio.isRecording() && !audio.isStoppingRecording(), 5000);

            page.chooseTemplate(builtInTemplates().first().id);
            QVERIFY(page.applyButton()->isVisible());
            QTest::mouseClick(page.applyButton(), Qt::LeftButton);
            // Full equality shows that the answer replaces the content and is not added to it.
            QTRY_COMPARE_WITH_TIMEOUT(note->content(), answer, 30000);
            QCOMPARE(page.editor()->markdown(), answer);
            const QList<QJsonObject> runs = fake.runs(QStringLiteral("run"));
            QVERIFY(!runs.isEmpty());
            // The prompt reaches the model program on its standard input; the heading shows that
            // the note's part of the prompt was sent.
            QVERIFY(runs.last()
                        .value(QStringLiteral("stdin"))
                        .toString()
                        .contains(QStringLiteral("## Meeting Note Content")));
            // The rewritten text must be in the file before the block ends, because the second
            // start has nothing else to read it from.
            QTRY_VERIFY_WITH_TIMEOUT(fileText(file).contains(answer), 5000);
            world.router->setMeetingNoteManager(nullptr);
        }

        // Started again: the note comes back with its transcript, its new content and the summary.
        // Its chat wiring is gone with the first run; the page gets a chat service of its own, unused here.
        LocalLLMChatService localChat(nullptr, nullptr);
        DictationWiring dictation(*world.auth, {.startHotkeys = false});
        MeetingWiring again(dictation.audioManager(), *world.auth, &folders);
        MeetingNoteDetailView page(
            {again.manager(), templates, &localChat, world.defaults, Scheduler::shared(), &folders, {}});
        page.show();
        // The page may have no note yet, so the pointer is tested before its id; the same id
        // proves that the note was found and not made anew.
        QTRY_VERIFY_WITH_TIMEOUT(page.meetingNote() && page.meetingNote()->id() == noteId, 5000);
        const MeetingNotePtr reloaded = page.meetingNote();
        QCOMPARE(reloaded->content(), answer);
        QVERIFY(reloaded->transcript().contains(first, Qt::CaseInsensitive));
        QVERIFY(reloaded->transcript().contains(second, Qt::CaseInsensitive));
        QCOMPARE(reloaded->summary(), MeetingNoteManager::summaryPlaceholder);
        // The id of the template applied in the first run was stored with the note as text.
        QCOMPARE(reloaded->templateId(), builtInTemplates().first().idText());
        QCOMPARE(page.editor()->markdown(), answer);
        ModelLoader::setShared(nullptr);
    }
};

// The page consists of widgets, so this main creates a full QApplication and needs a display.
QTEST_MAIN(MeetingRoadTest)
#include "tst_meeting_e2e.moc"
