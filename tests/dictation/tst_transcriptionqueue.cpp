/*
 * Follows dictated audio from its announcement to the delivered words, with a scripted recogniser
 * program on one road and a local HTTP server as the speech-to-text service on the other. A
 * notification or enqueueSegment() puts a WAV file in line, AudioTranscriptionService turns one at
 * a time into text, and TranscriptionResultHandler hands the words to recording receivers. Those
 * receivers write to one shared journal, so the order of events across them can be compared.
 * init() prepares the surroundings, build() creates the objects under test, and cleanup() takes
 * them down in the opposite order.
 */
#include "BackendFixture.h"
#include "RecordingReceivers.h"

#include "LogCapture.h"
#include "SttServiceFake.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioSegmentationService.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/SpeechToTextUploader.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/TranscriptionUtils.h"
#include "dictation/WhisperManager.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

class TranscriptionQueueTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BackendFixture> m_fixture;
    // Plays the speech-to-text service; its uploads() list shows which segments took that road.
    std::unique_ptr<SttServiceFake> m_stt;
    // Shared by the three receivers below, which are created with it. Their entries land in one
    // list, so a test can check what came before what.
    ReceiverJournal m_journal;
    // The router gets a plain pointer to this and to the two receivers after it, so they have to
    // live as long as m_router.
    std::unique_ptr<RecordingInserter> m_inserter;
    std::unique_ptr<RecordingMeetingNotes> m_meetingNotes;
    std::unique_ptr<RecordingSpeedMetrics> m_speed;
    // Decides which receiver gets a transcript. The service is built on this object and on
    // m_whisper, so it has to go before them.
    std::unique_ptr<TranscriptionResultHandler> m_router;
    std::unique_ptr<WhisperManager> m_whisper;
    std::unique_ptr<AudioTranscriptionService> m_service;

    BackendFixture& fixture() { return *m_fixture; }

    // The recogniser is usable when `localReady`; otherwise there is no model and segments go to the service.
    void build(bool localReady)
    {
        // The model is in place before the manager is created, and the wait below lets the preload
        // finish, so isReady() is settled before a segment arrives.
        if (localReady)
            fixture().installModel();
        m_whisper = std::make_unique<WhisperManager>();
        if (localReady)
            QTRY_VERIFY(m_whisper->preloadedModel().has_value());
        m_router = std::make_unique<TranscriptionResultHandler>();
        m_router->setTextInsertion(m_inserter.get());
        m_router->setMeetingNoteManager(m_meetingNotes.get());
        m_router->setSpeedMetrics(m_speed.get());
        m_service = std::make_unique<AudioTranscriptionService>(*m_whisper, *m_router);
        // Points uploads at the fake service. A test that wants another destination changes the
        // endpoint after build().
        m_service->uploader().setEndpoint(m_stt->endpoint());
        // Makes sure the test takes the road it asked for; otherwise a recogniser test could pass
        // by way of the service.
        QCOMPARE(m_whisper->isReady(), localReady);
    }

    // A WAV segment in the private recordings folder; the fake service and the fake recogniser both
    // "hear" `words` in it.
    QString segment(const QString& name, const QByteArray& words, double seconds = 1.0)
    {
        // The folder matters: the queue refuses an announced file that lies elsewhere, as
        // invalidAnnouncementsAreRefused() shows.
        const QString path = AppPaths::runtimeDir() + u'/' + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(SttServiceFake::recordingSaying(words, seconds));
        return path;
    }

    void announce(const QString& path, const QDateTime& timestamp, QObject* sender = nullptr)
    {
        // The payload holds only the file and its date. Tests that need the recording's origin or
        // the end-of-session mark build their own payload.
        fixture().notifications.post(QStringLiteral("AudioSegmentReadyForProcessing"),
                                     {{QStringLiteral("audioURL"), QUrl::fromLocalFile(path)},
                                      {QStringLiteral("timestamp"), timestamp}},
                                     sender);
    }

    // The fake recogniser answers each segment with its own words.
    void recogniserHears(const QList<QPair<QString, QString>>& pathsAndWords)
    {
        // Matches the model check, which runs with -f, and lets it succeed without writing any
        // text.
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        QList<FakeProgram::Rule> rules{preload};
        for (const auto& [path, words] : pathsAndWords) {
            FakeProgram::Rule run;
            // The path is part of the match, so the words belong to the file and not to the order
            // of the runs. A segment sent twice or out of order shows in the result.
            run.whenArgs = {QStringLiteral("-otxt"), path};
            // The text goes to the name the caller gave with -of, with .txt added, which is where
            // the transcript is read from.
            run.files = {{QStringLiteral("{arg:-of}.txt"), words}};
            rules.append(run);
        }
        fixture().recognizer.setRules(rules);
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<BackendFixture>(QStringLiteral("transcriptionqueue"));
        m_stt = std::make_unique<SttServiceFake>();
        QVERIFY(m_stt->start());
        // The provider is static and outlives the test, so cleanup() sets it back to an empty one.
        SpeechToTextUploader::setApiKeyProvider([] { return QStringLiteral("key-123"); });
        // Emptied before the new receivers are created, so that nothing from the previous test
        // counts in the order checks.
        m_journal = {};
        m_inserter = std::make_unique<RecordingInserter>(m_journal);
        m_meetingNotes = std::make_unique<RecordingMeetingNotes>(m_journal);
        m_speed = std::make_unique<RecordingSpeedMetrics>(m_journal);
    }

    void cleanup()
    {
        // The service was built on the router and the manager and goes first. The fixture was made
        // first and goes last.
        m_service.reset();
        m_router.reset();
        m_whisper.reset();
        m_stt.reset();
        SpeechToTextUploader::setApiKeyProvider({});
        m_fixture.reset();
    }

    // A reply may hold several JSON objects one after another. Their transcripts are trimmed one
    // by one and joined with a space; a reply without a usable transcript gives empty text.
    void extractTranscript_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("two objects") << "{\"transcript\":\"Hello\"}{\"transcript\":\"world\"}"
                                     << "Hello world";
        QTest::newRow("trimmed") << "{\"transcript\":\"  hi \\n\"}"
                                 << "hi";
        QTest::newRow("array") << "[1]"
                               << "";
        QTest::newRow("no transcript") << "{\"x\":1}"
                                       << "";
        QTest::newRow("number") << "{\"transcript\":5}"
                                << "";
        QTest::newRow("not JSON") << "Internal error"
                                  << "";
        // Each part is trimmed but the joined text is not, so the space before the empty second
        // part stays.
        QTest::newRow("second empty") << "{\"transcript\":\"a\"}{\"transcript\":\"\"}"
                                      << "a ";
        // The inner object closes before the outer one does, so the end of an object has to be
        // found by depth and not at the first closing brace.
        QTest::newRow("nested object last") << "{\"transcript\":\"hi\",\"meta\":{\"a\":1}}"
                                            << "hi";
        // Braces inside a string are text and must not be counted when the objects are separated.
        QTest::newRow("braces in the text") << "{\"transcript\":\"a}{b\"}"
                                            << "a}{b";
        QTest::newRow("newline between objects") << "{\"transcript\":\"a\"}\n{\"transcript\":\"b\"}\n"
                                                 << "a b";
        // The escaped quote does not end the string, so the brace after it is still part of the
        // text.
        QTest::newRow("escaped quote") << "{\"transcript\":\"say \\\"hi\\\" }\"}"
                                       << "say \"hi\" }";
        // The reply breaks off inside the second object. The complete first one is still used.
        QTest::newRow("unfinished second") << "{\"transcript\":\"a\"}{\"transcript\":"
                                           << "a";
    }

    void extractTranscript()
    {
        QFETCH(QString, reply);
        QFETCH(QString, transcript);
        QCOMPARE(TranscriptionUtils::extractTranscript(reply), transcript);
    }

    void multipartBodyIsByteExact()
    {
        const QByteArray boundary = SpeechToTextUploader::newBoundary();
        // The rest of the boundary has the form of a UUID in capitals: groups of 8, 4, 4, 4 and 12
        // hexadecimal digits.
        QVERIFY(QRegularExpression(QStringLiteral("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{12}$"))
                    .match(QString::fromLatin1(boundary))
                    .hasMatch());
        // Compared byte by byte, including the empty line before the first boundary and the two
        // dashes after the last one. The audio bytes sit between the part's headers and the
        // closing boundary with nothing added.
        QCOMPARE(SpeechToTextUploader::multipartBody("Boundary-X", "RIFFdata"),
                 QByteArray("\r\n--Boundary-X\r\n"
                            "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                            "Content-Type: audio/wav\r\n\r\n"
                            "RIFFdata"
                            "\r\n--Boundary-X--\r\n"));
    }

    void threeSegmentsOneAtATimeInOrder_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("command-line recogniser") << true;
        QTest::newRow("speech-to-text service") << false;
    }

    void threeSegmentsOneAtATimeInOrder()
    {
        QFETCH(bool, local);
        build(local);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        QList<int> lengthSeen;
        // The length is read while the signal is being sent, so the list holds the value at each
        // step and not only the last one.
        connect(&queue, &AudioProcessingQueueService::queueLengthChanged, this,
                [&] { lengthSeen.append(queue.queueLength()); });
        const QStringList words{"first words", "second words", "third words"};
        QStringList paths;
        QList<QPair<QString, QString>> heard;
        for (int i = 0; i < 3; ++i) {
            paths.append(segment(QStringLiteral("recording_%1.wav").arg(i), words.at(i).toUtf8(), 3.0));
            heard.append({paths.last(), words.at(i)});
        }
        recogniserHears(heard);

        // While one transcript is inserted, the next segment has not been sent anywhere yet.
        QList<int> sentAtInsertion;
        // Runs inside the insertion and notes how many segments have been sent so far, counted in
        // program runs or uploads depending on the road.
        m_inserter->onInsert = [&] {
            sentAtInsertion.append(local ? int(fixture().transcriptionRuns().size())
                                         : int(m_stt->uploads().size()));
        };

        // Ten seconds in the past, so a transcript stamped with the time of its processing would
        // fail the date check at the end.
        const QDateTime spoken = fixture().scheduler.now().addSecs(-10);
        for (int i = 0; i < 3; ++i)
            announce(paths.at(i), spoken.addSecs(i));
        // The first segment leaves the line as soon as it is announced, so two of the three are
        // waiting.
        QCOMPARE(queue.queueLength(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_inserter->inserted.size(), 3,
                                  30000); // three recogniser runs, real processes
        QCOMPARE(m_inserter->inserted, words);
        // One sent at the first insertion, two at the second, three at the third: the next segment
        // starts only when the words before it are in.
        QCOMPARE(sentAtInsertion, (QList<int>{1, 2, 3}));
        // The first segment joins (1) and is taken at once (0), the other two join behind it (1,
        // 2), and each is taken when the one before is done (1, 0).
        QCOMPARE(lengthSeen, (QList<int>{1, 0, 1, 2, 1, 0}));
        // The insertion happens before the queue has finished with a segment, so the idle state
        // needs a wait of its own.
        QTRY_VERIFY(!queue.isCurrentlyProcessing());
        QCOMPARE(queue.queueLength(), 0);
        for (const QString& path : paths)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        // Both roads stamp the segment's own date and count the speaking time from the audio.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(m_meetingNotes->received.at(i).second, spoken.addSecs(i));
            // Each segment was made three seconds long with two words in it, and both roads have
            // to report the same figures for it.
            QCOMPARE(m_speed->sessions.at(i).first, 1.5);
            QCOMPARE(m_speed->sessions.at(i).second, 2);
        }
    }

    void uploadFollowsTheServiceContract()
    {
        build(false);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString path = segment(QStringLiteral("recording_a.wav"), "hi");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read before the announcement, because the file is deleted once it has been transcribed.
        const QByteArray audio = file.readAll();
        announce(path, fixture().scheduler.now());
        QTRY_COMPARE(m_inserter->inserted, QStringList{"hi"});
        const SttServiceFake::Upload upload = m_stt->uploads().first();
        QCOMPARE(upload.apiKey, QByteArray("key-123"));
        // The boundary named in the header has to be the one that separates the body, or the
        // server could not find the part.
        QCOMPARE(upload.contentType, "multipart/form-data; boundary=" + upload.boundary);
        QVERIFY(upload.boundary.startsWith("Boundary-"));
        QVERIFY(upload.body.startsWith(QByteArray("\r\n--" + upload.boundary + "\r\n")));
        QVERIFY(upload.body.endsWith(QByteArray("\r\n--" + upload.boundary + "--\r\n")));
        QVERIFY(upload.wellFormed);
        QCOMPARE(upload.fileName, QByteArray("recording.wav"));
        QCOMPARE(upload.partType, QByteArray("audio/wav"));
        // The audio arrives unchanged, compared with the file as it was on disk.
        QCOMPARE(upload.audio, audio);
        QCOMPARE(m_stt->server().requests().first().method, QByteArray("POST"));
    }

    // The body decides, not the status. A transcript in a reply with status 500 is inserted, while
    // an empty body or one that is not UTF-8 inserts nothing.
    void serviceRepliesAreTakenWhateverTheirStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("inserted");
        QTest::newRow("server error with transcript")
            << 500 << QByteArray("{\"transcript\":\"x\"}") << QStringList{"x"};
        // Well-formed JSON without a transcript counts as an empty transcript, so one empty text
        // reaches the insertion; that differs from inserting nothing.
        QTest::newRow("no transcript") << 200 << QByteArray("{\"error\":\"busy\"}") << QStringList{""};
        QTest::newRow("empty body") << 200 << QByteArray() << QStringList{};
        QTest::newRow("not UTF-8") << 200 << QByteArray("\xff\xfe{") << QStringList{};
    }

    void serviceRepliesAreTakenWhateverTheirStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, inserted);
        build(false);
        m_stt->setAnswer(
            [status, body](const SttServiceFake::Upload&) { return HttpFake::Response::json(body, status); });
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString first = segment(QStringLiteral("recording_1.wav"), "one");
        const QString second = segment(QStringLiteral("recording_2.wav"), "two");
        announce(first, fixture().scheduler.now());
        announce(second, fixture().scheduler.now());
        QTRY_COMPARE(m_stt->uploads().size(), 2);
        // The second file goes last, so once it has gone both segments are done and the insertions
        // can be counted.
        QTRY_VERIFY(!QFile::exists(second));
        QVERIFY(!QFile::exists(first));
        // Both segments get the same answer, so the row's list is expected twice. This also shows
        // that a bad reply does not hold up the next segment.
        QCOMPARE(m_inserter->inserted, inserted + inserted);
    }

    // A phrase the speech-to-text service did not hear (it cannot be reached, or it answers without a
    // transcript) is kept as audio, byte for byte and in the order said, where a start finds what a quit
    // kept, as one the recogniser failed is, and the person is told; the next phrase is tried as before. A
    // meeting's segment (its meeting keeps the recording), or one with nowhere to keep it, goes.
    void unheardPhrasesAreKeptAsAudio_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("keeping");
        QTest::addColumn<bool>("meeting");
        const QString unreachable = QStringLiteral("none");
        QTest::newRow("unreachable: a dictation's phrases") << unreachable << true << false;
        QTest::newRow("unreachable: a meeting's segments") << unreachable << true << true;
        QTest::newRow("unreachable: nowhere to keep them") << unreachable << false << false;
        QTest::newRow("an error's answer: a dictation's phrases") << QStringLiteral("error") << true << false;
        QTest::newRow("an error's answer: a meeting's segments") << QStringLiteral("error") << true << true;
        QTest::newRow("an empty answer: a dictation's phrases") << QStringLiteral("empty") << true << false;
    }
    void unheardPhrasesAreKeptAsAudio()
    {
        QFETCH(QString, answer);
        QFETCH(bool, keeping);
        QFETCH(bool, meeting);
        build(false);
        if (answer == QStringLiteral("none")) {
            // Listening briefly gives a port that is free on this machine. After close() nobody
            // answers there, so the connection is refused at once and no time limit has to run
            // out.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            m_service->uploader().setEndpoint(QUrl(QStringLiteral("http://127.0.0.1:%1/stt").arg(port)));
        } else {
            const QByteArray body =
                answer == QStringLiteral("error") ? QByteArray("{\"error\":\"busy\"}") : QByteArray();
            // The two answers differ in status as well: 503 with an error object, or 200 with no
            // body at all.
            const int status = answer == QStringLiteral("error") ? 503 : 200;
            m_stt->setAnswer([body, status](const SttServiceFake::Upload&) {
                return HttpFake::Response::json(body, status);
            });
        }
        LogCapture log;
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString keptRoot = AppPaths::appData() + QStringLiteral("/kept");
        // Leaving this call out is what makes the rows with nowhere to keep the audio.
        if (keeping)
            queue.keepFailedSegmentsIn(keptRoot);
        // One signal is for a service that cannot be reached, the other for one that answers
        // without a transcript. The sum of the two is used to wait for both segments.
        QSignalSpy unreachable(m_service.get(), &AudioTranscriptionService::speechServiceUnreachable);
        QSignalSpy failed(m_service.get(), &AudioTranscriptionService::speechServiceFailed);
        QList<QByteArray> voices;
        QStringList said;
        for (const QByteArray& words : {QByteArray("one"), QByteArray("two")}) {
            // said.size() is 0 and then 1 here, so the files are recording_1.wav and
            // recording_2.wav.
            said << segment(QStringLiteral("recording_%1.wav").arg(said.size() + 1), words);
            QFile written(said.last());
            QVERIFY(written.open(QIODevice::ReadOnly));
            // The bytes are taken while the file is still in place; after the failure it is moved
            // or deleted.
            voices << written.readAll();
        }
        const QDateTime now = fixture().scheduler.now();
        // Enqueued directly with an origin, because whether audio is kept depends on the segment
        // belonging to a meeting or to a dictation.
        queue.enqueueSegment(QUrl::fromLocalFile(said.first()), now, RecordingOrigin{7, meeting});
        queue.enqueueSegment(QUrl::fromLocalFile(said.last()), now.addSecs(2), RecordingOrigin{7, meeting});
        QTRY_COMPARE(unreachable.size() + failed.size(), 2);
        QTRY_VERIFY(!QFile::exists(said.last()));
        QVERIFY(!QFile::exists(said.first()));
        if (answer == QStringLiteral("none")) {
            QCOMPARE(unreachable.size(), 2);
            QCOMPARE(log.lines().filter(QStringLiteral("Error sending audio: ")).size(), 2);
        } else {
            QCOMPARE(failed.size(), 2);
        }
        // Joined before the check, because a reply without a transcript may still insert an empty
        // text.
        QVERIFY(m_inserter->inserted.join(QString()).isEmpty());

        QStringList found;
        QDirIterator it(keptRoot, {QStringLiteral("*.wav")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        // The directory walk has no fixed order. Sorted by path, the files must come in the order
        // in which they were spoken, which the comparison with voices relies on.
        found.sort();
        // No WAV file may be left under the folder when it was not set or when the segment belongs
        // to a meeting.
        if (!keeping || meeting) {
            QCOMPARE(found, QStringList());
            return;
        }
        QCOMPARE(found.size(), 2);
        for (qsizetype i = 0; i < found.size(); ++i) {
            QFile moved(found.at(i));
            QVERIFY(moved.open(QIODevice::ReadOnly));
            QCOMPARE(moved.readAll(), voices.at(i));
        }
    }

    void endpointMustBeOnThisMachine()
    {
        build(false);
        // An address from a range reserved for documentation, so no real machine is meant. The
        // uploader has to refuse it because it is not this computer.
        m_service->uploader().setEndpoint(QUrl(QStringLiteral("http://192.0.2.1:8180/stt")));
        LogCapture log;
        const QString path = segment(QStringLiteral("recording_1.wav"), "one");
        // Goes straight to the service without a queue, so the uploader's own check is what stops
        // it.
        m_service->processAudioFile(QUrl::fromLocalFile(path), RecordingOrigin{1, false});
        QTRY_VERIFY(!QFile::exists(path));
        QVERIFY(log.contains(QStringLiteral("Error sending audio: ")));
        // The refused upload does not fall back to the fake service either, and the segment's file
        // is removed all the same.
        QCOMPARE(m_stt->uploads().size(), 0);
    }

    void hangingRecogniserIsStoppedAndTheQueueGoesOn()
    {
        build(true);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString hanging = segment(QStringLiteral("recording_1.wav"), "");
        const QString next = segment(QStringLiteral("recording_2.wav"), "");
        recogniserHears({{next, QStringLiteral("after the hang")}});
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        // Matched by the path of the first file, so only that run hangs and the second one answers
        // normally.
        FakeProgram::Rule hang;
        hang.whenArgs = {QStringLiteral("-otxt"), hanging};
        // Ten minutes, far longer than the test waits, so the run can end only by being stopped.
        hang.delayMs = 600'000;
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("-otxt"), next};
        run.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("after the hang")}};
        fixture().recognizer.setRules({preload, hang, run});
        LogCapture log;

        announce(hanging, fixture().scheduler.now());
        announce(next, fixture().scheduler.now());
        // The run has to be under way before the clock moves; its time limit is measured from its
        // start.
        QTRY_COMPARE(fixture().transcriptionRuns().size(), 1);
        // Moves the fixture's clock just past the limit, so the test does not wait in real time.
        fixture().scheduler.advance(WhisperManager::minimumRunTimeLimit + 1);
        // The words of the second file show that the queue went on after it had given up the
        // first.
        QTRY_COMPARE(m_inserter->inserted, QStringList{"after the hang"});
        QVERIFY(log.contains(QStringLiteral("Transcription error: ")));
        QVERIFY(!QFile::exists(hanging));
        QTRY_VERIFY(!QFile::exists(next));
    }

    // A dictated phrase the recogniser fails (its run passes the time limit, or ends in an error) is kept as
    // audio, byte for byte, in a private folder of its own where a start finds what a quit kept; the next
    // phrase is heard as before. A meeting's segment (a copy: its meeting keeps the recording) is not.
    void aPhraseTheRecogniserFailsIsKeptAsAudio_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<bool>("meeting");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("folderWritable");
        // The hang and the error exit are two ways to fail with the same outcome for a dictation.
        // The last two rows are the cases in which no audio is kept.
        QTest::newRow("the run passes its time limit") << true << false << true << true;
        QTest::newRow("the recogniser ends in an error") << false << false << true << true;
        QTest::newRow("a meeting's segment") << false << true << false << true;
        // Its message said it is kept: the queue says it is lost.
        QTest::newRow("the folder cannot be made") << false << false << false << false;
    }
    void aPhraseTheRecogniserFailsIsKeptAsAudio()
    {
        QFETCH(bool, hangs);
        QFETCH(bool, meeting);
        QFETCH(bool, kept);
        QFETCH(bool, folderWritable);
        build(true);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString keptRoot = AppPaths::appData() + QStringLiteral("/kept");
        if (!folderWritable) {
            // A file where the folder would be: no folder can be made in it, whoever runs the test.
            QVERIFY(QDir().mkpath(AppPaths::appData()));
            QFile inTheWay(keptRoot);
            QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        }
        queue.keepFailedSegmentsIn(keptRoot);
        // Counts the phrases that could not be kept. The signal is expected once when the folder
        // cannot be made and not at all otherwise, also not for the meeting's segment.
        QSignalSpy lost(&queue, &AudioProcessingQueueService::failedPhraseLost);
        const QString failing = segment(QStringLiteral("recording_1.wav"), "", 2.0);
        QFile written(failing);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // A copy of the audio from before the failure, to be compared with the kept file at the
        // end.
        const QByteArray voice = written.readAll();
        written.close();
        const QString next = segment(QStringLiteral("recording_2.wav"), "");
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        FakeProgram::Rule fails;
        fails.whenArgs = {QStringLiteral("-otxt"), failing};
        // A run that hangs needs the clock to move before it fails; one with exit code 1 fails by
        // itself.
        if (hangs)
            fails.delayMs = 600'000;
        else
            fails.exitCode = 1;
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("-otxt"), next};
        run.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("after it")}};
        fixture().recognizer.setRules({preload, fails, run});
        QSignalSpy failed(&queue, &AudioProcessingQueueService::transcriptionFailed);

        const QDateTime said = fixture().scheduler.now();
        // Both segments carry the same origin, so in the meeting row the second one's words go to
        // the notes and not to the insertion.
        queue.enqueueSegment(QUrl::fromLocalFile(failing), said, RecordingOrigin{7, meeting});
        queue.enqueueSegment(QUrl::fromLocalFile(next), said.addSecs(2), RecordingOrigin{7, meeting});
        // A run that ends in an error ends at once, and the queue may already be running the next segment.
        QTRY_VERIFY(!fixture().transcriptionRuns().isEmpty());
        if (hangs) {
            // Exactly one run: the second segment must not start while the first still hangs.
            QCOMPARE(fixture().transcriptionRuns().size(), 1);
            fixture().scheduler.advance(WhisperManager::minimumRunTimeLimit + 1);
        }
        QTRY_COMPARE(failed.size(), 1);
        // The removal of the second file marks the end of the work, so the checks below see a
        // finished state.
        QTRY_VERIFY(!QFile::exists(next));
        QVERIFY(!QFile::exists(failing));
        QCOMPARE(lost.size(), folderWritable ? 0 : 1);
        if (meeting)
            QCOMPARE(m_meetingNotes->received.size(), 1);
        else
            QCOMPARE(m_inserter->inserted, QStringList{QStringLiteral("after it")});

        QStringList found;
        // Where the folder could not be made, its name belongs to a plain file. The search then
        // uses a folder that does not exist and finds nothing.
        QDirIterator it(folderWritable ? keptRoot : fixture().root + QStringLiteral("/none"),
                        {QStringLiteral("*.wav")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        if (!kept) {
            QCOMPARE(found, QStringList());
            return;
        }
        QCOMPARE(found.size(), 1);
        // The kept files are numbered with three digits starting from 001, so sorting by name
        // gives the order in which they were spoken.
        QCOMPARE(QFileInfo(found.first()).fileName(), QStringLiteral("001.wav"));
        QFile moved(found.first());
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), voice);
        // All the rights of group and others together. Masking with them must leave nothing, so
        // only the owner can reach the kept speech.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(QFileInfo(found.first()).absolutePath()).permissions() & others,
                 QFile::Permissions());
        // The root folder is checked as well as the one inside it that holds the file.
        QCOMPARE(QFileInfo(keptRoot).permissions() & others, QFile::Permissions());
    }

    void recogniserOutputReachesTheLogOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }

    void recogniserOutputReachesTheLogOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        build(true);
        // Set after build(), so the manager has to look at the setting later than its creation.
        fixture().defaults.setValue(QStringLiteral("verboseLogging"), verbose);
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        FakeProgram::Rule failing;
        // No path in the match, so any transcription run fails, while the model check with -f
        // still succeeds.
        failing.whenArgs = {QStringLiteral("-otxt")};
        failing.stdoutText = QStringLiteral("my private words");
        failing.exitCode = 2;
        fixture().recognizer.setRules({preload, failing});
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        LogCapture log;
        const QString path = segment(QStringLiteral("recording_1.wav"), "");
        announce(path, fixture().scheduler.now());
        QTRY_VERIFY(!QFile::exists(path));
        // The failure itself is logged in both rows. Only the program's own output depends on the
        // setting, because it can contain what was said.
        QTRY_VERIFY(log.contains(QStringLiteral("Transcription error: Process failed: ")));
        QCOMPARE(log.contains(QStringLiteral("my private words")), verbose);
        QVERIFY(m_inserter->inserted.isEmpty());
    }

    void vanishedSegmentFileDoesNotStopTheQueue()
    {
        build(false);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        LogCapture log;
        // A name in the right folder for which no file is ever written, as if the segment had been
        // deleted between its announcement and its turn.
        const QString gone = AppPaths::runtimeDir() + QStringLiteral("/recording_gone.wav");
        const QString next = segment(QStringLiteral("recording_next.wav"), "still here");
        announce(gone, fixture().scheduler.now());
        announce(next, fixture().scheduler.now());
        QTRY_COMPARE(m_inserter->inserted, QStringList{"still here"});
        QVERIFY(log.contains(QStringLiteral("Error reading audio file: ")));
        // One upload, the second segment's: an unreadable file is given up before anything is
        // sent.
        QCOMPARE(m_stt->uploads().size(), 1);
    }

    void waitingSegmentsGoWithTheQueue()
    {
        build(false);
        // Keeps the first segment in flight for the whole test, so the second one stays in line.
        m_stt->setAnswer([](const SttServiceFake::Upload&) { return HttpFake::Response::neverAnswer(); });
        const QString first = segment(QStringLiteral("recording_1.wav"), "one");
        const QString second = segment(QStringLiteral("recording_2.wav"), "two");
        {
            // Lives in a block of its own, so that its destructor runs in the middle of the test.
            AudioProcessingQueueService queue(*m_service, *m_whisper);
            announce(first, fixture().scheduler.now());
            announce(second, fixture().scheduler.now());
            QCOMPARE(queue.queueLength(), 1);
        }
        // Removed by the queue's destructor; nobody would come back for a segment that was still
        // waiting.
        QVERIFY(!QFile::exists(second));
        // The one in flight is deleted when its upload ends, as always; at the latest when the service goes.
        QVERIFY(QFile::exists(first));
        // Ends the open upload, and with it the last use of the first file.
        m_service.reset();
        QTRY_VERIFY(!QFile::exists(first));
    }

    void invalidAnnouncementsAreRefused_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<bool>("outside"); // file outside the private folder
        // A valid date, so that in the last two rows the path is the only thing wrong.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QTest::newRow("timestamp not a date")
            << QVariantMap{{"timestamp", QStringLiteral("yesterday")}} << false;
        QTest::newRow("no timestamp") << QVariantMap{} << false;
        // asText is a mark for the test function, which then sends the path as a string and not as
        // a URL. The mark itself is not posted.
        QTest::newRow("path as text") << QVariantMap{{"timestamp", now}, {"asText", true}} << false;
        QTest::newRow("file elsewhere") << QVariantMap{{"timestamp", now}} << true;
    }

    void invalidAnnouncementsAreRefused()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(bool, outside);
        build(false);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        QString bad = segment(QStringLiteral("recording_bad.wav"), "bad");
        if (outside) {
            const QString elsewhere = fixture().root + QStringLiteral("/notes.wav");
            // Moves the file out of the private folder. It exists and can be read, so its place is
            // the only reason to refuse it.
            QVERIFY(QFile::rename(bad, elsewhere));
            bad = elsewhere;
        }
        QVariantMap userInfo;
        // The key is copied only if the row has it, so a row without a date posts a payload
        // without the key and not one with an empty value.
        if (payload.contains(QStringLiteral("timestamp")))
            userInfo.insert(QStringLiteral("timestamp"), payload.value(QStringLiteral("timestamp")));
        userInfo.insert(QStringLiteral("audioURL"), payload.contains(QStringLiteral("asText"))
                                                        ? QVariant(bad)
                                                        : QVariant(QUrl::fromLocalFile(bad)));
        LogCapture log;
        fixture().notifications.post(QStringLiteral("AudioSegmentReadyForProcessing"), userInfo);
        // Checked right after the post without waiting: a bad announcement is refused on the spot
        // and never gets into the line.
        QCOMPARE(queue.queueLength(), 0);
        QVERIFY(!queue.isCurrentlyProcessing());
        QVERIFY(log.contains(QStringLiteral("Error: ")));

        const QString good = segment(QStringLiteral("recording_good.wav"), "good");
        announce(good, fixture().scheduler.now());
        QTRY_COMPARE(m_inserter->inserted, QStringList{"good"});
        // A refused file is not the queue's to delete, so it stays where it was.
        QVERIFY(QFile::exists(bad));
        QCOMPARE(m_stt->uploads().size(), 1);
    }

    void eachQueueTakesOnlyItsOwnCoordinatorsSegments()
    {
        build(false);
        QObject firstSource;
        QObject secondSource;
        // The third argument names the sender whose notifications this queue follows. Both queues
        // share one service, so a segment taken twice would show as two uploads.
        AudioProcessingQueueService first(*m_service, *m_whisper, &firstSource);
        AudioProcessingQueueService second(*m_service, *m_whisper, &secondSource);
        const QString path = segment(QStringLiteral("recording_1.wav"), "once");
        announce(path, fixture().scheduler.now(), &firstSource);
        QTRY_COMPARE(m_inserter->inserted, QStringList{"once"});
        QTRY_VERIFY(!QFile::exists(path));
        // Gives the second queue time to act in case it had taken the segment too; without the
        // pause the counts could be read too early.
        QTest::qWait(50);
        QCOMPARE(m_stt->uploads().size(), 1);
        QCOMPARE(m_inserter->inserted.size(), 1);
    }

    // The end of a recording waits in the line behind its segments: when it is announced as transcribed,
    // every one of their transcripts has been handed on.
    void theEndOfARecordingWaitsForItsSegments_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("command-line recogniser") << true;
        QTest::newRow("speech-to-text service") << false;
    }
    void theEndOfARecordingWaitsForItsSegments()
    {
        QFETCH(bool, local);
        build(local);
        QObject source;
        QObject otherSource;
        AudioProcessingQueueService queue(*m_service, *m_whisper, &source);
        // The observer writes into the receivers' journal, so the end can be placed in order among
        // the transcripts.
        fixture().notifications.observe(
            QStringLiteral("AudioRecordingTranscribed"), this,
            [this](const Notification&) { m_journal.entries.append(QStringLiteral("transcribed")); },
            &source);
        const QString first = segment(QStringLiteral("recording_1.wav"), "first words", 3.0);
        const QString last = segment(QStringLiteral("recording_2.wav"), "last words", 3.0);
        recogniserHears({{first, QStringLiteral("first words")}, {last, QStringLiteral("last words")}});
        const QDateTime spoken = fixture().scheduler.now().addSecs(-10);
        announce(first, spoken, &source);
        announce(last, spoken.addSecs(1), &source);
        // The end of another source's recording is posted first and has to be ignored. If it were
        // followed, "transcribed" would appear once too often.
        fixture().notifications.post(QStringLiteral("AudioRecordingEnded"), {}, &otherSource);
        fixture().notifications.post(QStringLiteral("AudioRecordingEnded"), {}, &source);
        // The first segment is in work and the second waits. The end of the recording stands in
        // the line too but is not counted as a segment.
        QCOMPARE(queue.queueLength(), 1);
        QTRY_VERIFY(m_journal.entries.contains(QStringLiteral("transcribed")));
        QStringList order;
        // The journal also holds other entries, such as insertions. Only the meeting notes and the
        // end matter for this order.
        for (const QString& entry : std::as_const(m_journal.entries))
            if (entry.startsWith(QStringLiteral("meeting(")) || entry == u"transcribed")
                order << entry;
        QCOMPARE(order, (QStringList{QStringLiteral("meeting(first words)"),
                                     QStringLiteral("meeting(last words)"), QStringLiteral("transcribed")}));
        QCOMPARE(queue.queueLength(), 0);

        // A recording that ends with nothing waiting is transcribed at once.
        fixture().notifications.post(QStringLiteral("AudioRecordingEnded"), {}, &source);
        // Checked without a wait: with an empty line the end is passed on while the notification
        // is being posted.
        QCOMPARE(m_journal.entries.count(QStringLiteral("transcribed")), 2);
    }

    void aMeetingsLastWordsStayInTheMeetingWhenADictationStarts_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("command-line recogniser") << true;
        QTest::newRow("speech-to-text service") << false;
    }
    void aMeetingsLastWordsStayInTheMeetingWhenADictationStarts()
    {
        QFETCH(bool, local);
        build(local);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString meeting = segment(QStringLiteral("recording_1.wav"), "meeting words", 3.0);
        const QString dictated = segment(QStringLiteral("recording_2.wav"), "dictated words", 3.0);
        recogniserHears(
            {{meeting, QStringLiteral("meeting words")}, {dictated, QStringLiteral("dictated words")}});
        const QDateTime spoken = fixture().scheduler.now().addSecs(-10);

        // The meeting stops with its last segment still waiting, and a dictation starts at once.
        m_router->setMeetingMode(true);
        // This announcement carries no origin, so the queue has to note the router's mode as the
        // segment arrives. If it asked when the words come back, they would be typed into the
        // dictation.
        announce(meeting, spoken);
        m_router->setMeetingMode(false);
        announce(dictated, spoken.addSecs(1));

        QTRY_COMPARE(m_inserter->inserted.size(), 1);
        QCOMPARE(m_inserter->inserted, QStringList{QStringLiteral("dictated words")});
        // Waits until the queue is idle and counts again, so that meeting words inserted late
        // would be noticed.
        QTRY_VERIFY(!queue.isCurrentlyProcessing());
        QCOMPARE(m_inserter->inserted.size(), 1);
        QCOMPARE(m_meetingNotes->received.first().first, QStringLiteral("meeting words"));
    }

    // A stopped meeting's segments still waiting let a dictation's go first, in their order and with its end;
    // the meeting's words and end follow. The segment being transcribed finishes first.
    void aDictationGoesAheadOfAMeetingsWaitingSegments_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("command-line recogniser") << true;
        QTest::newRow("speech-to-text service") << false;
    }
    void aDictationGoesAheadOfAMeetingsWaitingSegments()
    {
        QFETCH(bool, local);
        build(local);
        QObject source;
        AudioProcessingQueueService queue(*m_service, *m_whisper, &source);
        fixture().notifications.observe(
            QStringLiteral("AudioRecordingTranscribed"), this,
            [this](const Notification& n) {
                // The recording's number is part of the entry, so the ends of the two recordings
                // can be told apart in the journal.
                m_journal.entries.append(
                    QStringLiteral("transcribed %1").arg(RecordingOrigin::from(n.userInfo)->id));
            },
            &source);
        const QList<QPair<QString, RecordingOrigin>> said{{QStringLiteral("meeting one"), {1, true}},
                                                          {QStringLiteral("meeting two"), {1, true}},
                                                          {QStringLiteral("dictated one"), {2, false}},
                                                          {QStringLiteral("dictated two"), {2, false}}};
        QList<QPair<QString, QString>> heard;
        // Makes one file for each phrase, named after its words: "meeting one" becomes
        // meeting_one.wav. heard keeps the order of said, so both lists share an index below.
        for (const auto& [words, origin] : said)
            heard.append(
                {segment(QString(words).replace(u' ', u'_') + QStringLiteral(".wav"), words.toUtf8(), 3.0),
                 words});
        recogniserHears(heard);
        const QDateTime spoken = fixture().scheduler.now().addSecs(-10);
        for (qsizetype i = 0; i < said.size(); ++i) {
            QVariantMap payload{{QStringLiteral("audioURL"), QUrl::fromLocalFile(heard.at(i).first)},
                                {QStringLiteral("timestamp"), spoken.addSecs(i)}};
            // Writes the origin into the payload, which is how the queue learns that a segment
            // belongs to a meeting.
            said.at(i).second.addTo(payload);
            fixture().notifications.post(QStringLiteral("AudioSegmentReadyForProcessing"), payload, &source);
            // Indexes 1 and 3 are the last phrases of the meeting and of the dictation, so each
            // recording ends right behind its own segments.
            if (i == 1 || i == 3) {
                QVariantMap end;
                said.at(i).second.addTo(end);
                fixture().notifications.post(QStringLiteral("AudioRecordingEnded"), end, &source);
            }
        }

        // The meeting's end is the last thing expected, so when it appears the whole order can be
        // read.
        QTRY_COMPARE_WITH_TIMEOUT(m_journal.entries.count(QStringLiteral("transcribed 1")), 1, 30000);
        QStringList order;
        // The meeting notes get dictated words as well. The longer prefix "meeting(meeting" keeps
        // only the meeting's own words, so each phrase counts once.
        for (const QString& entry : std::as_const(m_journal.entries))
            if (entry.startsWith(QStringLiteral("insert(")) ||
                entry.startsWith(QStringLiteral("meeting(meeting")) ||
                entry.startsWith(QStringLiteral("transcribed")))
                order << entry;
        // "meeting one" was already being transcribed when the dictation came and is finished
        // first. The dictation then passes "meeting two", and its end comes before the rest of the
        // meeting.
        QCOMPARE(
            order,
            (QStringList{QStringLiteral("meeting(meeting one)"), QStringLiteral("insert(dictated one,final)"),
                         QStringLiteral("insert(dictated two,final)"), QStringLiteral("transcribed 2"),
                         QStringLiteral("meeting(meeting two)"), QStringLiteral("transcribed 1")}));
    }

    // Each announcement says which recording its audio belongs to. The router's mode has already moved on to
    // the next recording when a stopped one's segments are transcribed: their words still go where their own
    // recording's go, each with its recording, and each recording's end is announced with it.
    void segmentsAndEndsCarryTheirRecording_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("command-line recogniser") << true;
        QTest::newRow("speech-to-text service") << false;
    }
    void segmentsAndEndsCarryTheirRecording()
    {
        QFETCH(bool, local);
        build(local);
        QObject source;
        AudioProcessingQueueService queue(*m_service, *m_whisper, &source);
        QList<std::optional<RecordingOrigin>> transcribed;
        // An optional, because a payload may have no origin; the comparison below fails if an end
        // arrives without one.
        fixture().notifications.observe(
            QStringLiteral("AudioRecordingTranscribed"), this,
            [&](const Notification& n) { transcribed << RecordingOrigin::from(n.userInfo); }, &source);
        const QString meeting = segment(QStringLiteral("recording_1.wav"), "meeting words", 3.0);
        const QString dictated = segment(QStringLiteral("recording_2.wav"), "dictated words", 3.0);
        recogniserHears(
            {{meeting, QStringLiteral("meeting words")}, {dictated, QStringLiteral("dictated words")}});
        const QDateTime spoken = fixture().scheduler.now().addSecs(-10);
        // Adds the origin to a copy of the payload and posts it from the source this queue
        // follows. Segments and ends go through the same steps.
        const auto post = [&](const QString& name, const QVariantMap& payload,
                              const RecordingOrigin& origin) {
            QVariantMap withOrigin = payload;
            origin.addTo(withOrigin);
            fixture().notifications.post(name, withOrigin, &source);
        };
        const QString ready = QStringLiteral("AudioSegmentReadyForProcessing");
        const QString ended = QStringLiteral("AudioRecordingEnded");

        // A meeting's last segment and its end are announced once a dictation has switched the mode.
        m_router->setMeetingMode(false);
        // The mode says dictation while the segment's origin says meeting. The second post has it
        // the other way round, so a router that follows its mode would send both wrong.
        post(ready,
             {{QStringLiteral("audioURL"), QUrl::fromLocalFile(meeting)},
              {QStringLiteral("timestamp"), spoken}},
             {3, true});
        post(ended, {}, {3, true});
        m_router->setMeetingMode(true);
        post(ready,
             {{QStringLiteral("audioURL"), QUrl::fromLocalFile(dictated)},
              {QStringLiteral("timestamp"), spoken.addSecs(1)}},
             {4, false});
        post(ended, {}, {4, false});

        QTRY_COMPARE(transcribed.size(), 2);
        // The ends arrive in the order of the recordings, each with the number and the kind it was
        // posted with.
        QCOMPARE(transcribed, (QList<std::optional<RecordingOrigin>>{RecordingOrigin{3, true},
                                                                     RecordingOrigin{4, false}}));
        QCOMPARE(m_inserter->inserted, QStringList{QStringLiteral("dictated words")});
        // The notes receive the words of both recordings along with their origin, while the
        // insertion gets only the dictated ones.
        QCOMPARE(m_meetingNotes->received.size(), 2);
        QCOMPARE(m_meetingNotes->received.at(0).first, QStringLiteral("meeting words"));
        QCOMPARE(m_meetingNotes->recordings.at(0), std::optional(RecordingOrigin{3, true}));
        QCOMPARE(m_meetingNotes->recordings.at(1), std::optional(RecordingOrigin{4, false}));
    }

    // Each silence that cut a dictated phrase ends its speaking session between that phrase's words and the
    // next one's, however far the recogniser is behind the speech: the next phrase begins a sentence.
    // Events: "cut N" = speech detection hears the silence after phrase N and the recording is cut there;
    // "stop N" = the stop hands over phrase N as the recording's last file; "words N" = phrase N is in.
    void eachPhraseAfterASilenceBeginsASentence_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QStringList>("events");
        const QStringList two{"please open the window", "send the report"};
        const QStringList withEmpty{"please open the window", "", "send the report"};
        // Each sequence of events runs on both roads, so the five cases make ten rows.
        for (const bool local : {true, false}) {
            const char* road = local ? "recogniser" : "service";
            QTest::addRow("quicker than the speech, %s", road)
                << local << two << QStringList{"cut 1", "words 1", "cut 2", "words 2"};
            // No "words" event between the cuts: the second silence is reported while the first
            // phrase may still be in work, and the reset must still fall between the two texts.
            QTest::addRow("slower than the speech, %s", road)
                << local << two << QStringList{"cut 1", "cut 2", "words 2"};
            // The middle segment has no words, yet the silence around it must still make the third
            // phrase start a sentence.
            QTest::addRow("a segment without words between, %s", road)
                << local << withEmpty << QStringList{"cut 1", "cut 2", "cut 3", "words 3"};
            QTest::addRow("the last file of a stop, %s", road)
                << local << two << QStringList{"cut 1", "words 1", "stop 2", "words 2"};
            QTest::addRow("the last file of a stop, slower, %s", road)
                << local << two << QStringList{"cut 1", "stop 2", "words 2"};
        }
    }
    void eachPhraseAfterASilenceBeginsASentence()
    {
        QFETCH(bool, local);
        QFETCH(QStringList, said);
        QFETCH(QStringList, events);
        build(local);
        QObject source;
        AudioProcessingQueueService queue(*m_service, *m_whisper, &source);
        QStringList paths;
        QList<QPair<QString, QString>> heard;
        for (qsizetype i = 0; i < said.size(); ++i) {
            paths << segment(QStringLiteral("recording_%1.wav").arg(i + 1), said.at(i).toUtf8(), 3.0);
            heard.append({paths.last(), said.at(i)});
        }
        recogniserHears(heard);
        const RecordingOrigin dictation{7, false};
        const QDateTime spoken = fixture().scheduler.now().addSecs(-10);
        for (const QString& event : std::as_const(events)) {
            // An event such as "cut 2" is split at the space into what happens and the number of
            // the phrase, which counts from 1.
            const QString what = event.section(u' ', 0, 0);
            const int phrase = event.section(u' ', 1, 1).toInt();
            if (what == u"words") {
                // Waits for the number of insertions, not for a text. A segment without words
                // inserts an empty text and counts too, so "words 3" holds with an empty second
                // phrase.
                QTRY_COMPARE_WITH_TIMEOUT(m_inserter->inserted.size(), phrase, 30000);
                continue;
            }
            QVariantMap payload{{QStringLiteral("audioURL"), QUrl::fromLocalFile(paths.at(phrase - 1))},
                                {QStringLiteral("timestamp"), spoken.addSecs(phrase)}};
            dictation.addTo(payload);
            if (what == u"cut") {
                m_router->endSession(); // as speech detection reports the silence
                // The mark travels with the segment, so the end of the session can be applied when
                // this phrase's words are in, and not only at the moment of the silence.
                payload.insert(AudioSegmentationService::endsSessionKey, true);
            }
            fixture().notifications.post(AudioSegmentationService::segmentReadyNotification, payload,
                                         &source);
            // A stop has no silence behind it, so its segment carries no mark and the router's
            // session is not ended here. The end of the recording follows directly.
            if (what == u"stop") {
                QVariantMap end;
                dictation.addTo(end);
                fixture().notifications.post(AudioSegmentationService::recordingEndedNotification, end,
                                             &source);
            }
        }
        // Both conditions are needed: an empty line can still have one segment in work.
        QTRY_VERIFY_WITH_TIMEOUT(!queue.isCurrentlyProcessing() && queue.queueLength() == 0, 30000);
        // The text as the insertion types it: a transcript after a reset begins a sentence.
        QStringList sentences;
        // The first transcript begins a sentence even without a reset before it.
        bool sentenceStart = true;
        for (const QString& entry : std::as_const(m_journal.entries)) {
            // Several resets in a row have the same effect as one, which matters when the silences
            // are reported faster than the words arrive.
            if (entry == u"reset") {
                sentenceStart = true;
            } else if (entry.startsWith(QStringLiteral("insert(")) && entry != u"insert(,final)") {
                // Skips the seven characters of "insert(" and reads up to the comma: "insert(send
                // the report,final)" gives "send the report". Insertions without text were left
                // out above, so they do not use up a reset.
                const QString text = entry.mid(7).section(u',', 0, 0);
                if (sentenceStart)
                    sentences << text.left(1).toUpper() + text.mid(1);
                else
                    sentences.last() += u' ' + text;
                sentenceStart = false;
            }
        }
        // A reset that came too early would join the phrases in one entry; one that came in the
        // wrong place would not give these two capitals.
        QCOMPARE(sentences, (QStringList{"Please open the window", "Send the report"}));
    }

    // A recording's last file is transcribed on its own after the stop: its words go where its recording's
    // go, whatever is recorded by the time they come back.
    void aSingleFileKeepsItsRecording_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("meeting");
        QTest::newRow("dictation, recogniser") << true << false;
        QTest::newRow("dictation, service") << false << false;
        QTest::newRow("meeting, recogniser") << true << true;
        QTest::newRow("meeting, service") << false << true;
    }
    void aSingleFileKeepsItsRecording()
    {
        QFETCH(bool, local);
        QFETCH(bool, meeting);
        build(local);
        const QString path = segment(QStringLiteral("recording_last.wav"), "last words", 3.0);
        recogniserHears({{path, QStringLiteral("last words")}});
        m_router->setMeetingMode(meeting);
        // The file goes to the service without a queue, and its origin is given in the call. The
        // mode is turned round directly afterwards, before the event loop can bring a transcript.
        m_service->processAudioFile(QUrl::fromLocalFile(path), RecordingOrigin{9, meeting});
        // A recording of the other kind starts before the transcript is back.
        m_router->setMeetingMode(!meeting);
        QTRY_VERIFY(!QFile::exists(path));
        // The notes receive the words of either kind of recording, so this wait works for all four
        // rows.
        QTRY_COMPARE(m_meetingNotes->received.size(), 1);
        QCOMPARE(m_meetingNotes->recordings.first(), std::optional(RecordingOrigin{9, meeting}));
        // Only a dictation is typed. For a meeting the list has to stay empty although the mode
        // says dictation by then.
        QCOMPARE(m_inserter->inserted, meeting ? QStringList() : QStringList{QStringLiteral("last words")});
    }

    void singleFileGoesToTheServiceWhenTheRecogniserIsNotReady()
    {
        build(false);
        // The setting asks for the local model, so it is the manager not being ready that sends
        // the file to the service.
        QVERIFY(m_service->useLocalWhisperModel());
        const QString path = segment(QStringLiteral("recording_last.wav"), "last words");
        bool fileThereAtRouting = false;
        // Looks at the file during the insertion: it may be deleted only after its words have been
        // handed on.
        m_inserter->onInsert = [&] {
            fileThereAtRouting = QFile::exists(path);
        };
        m_service->processAudioFile(QUrl::fromLocalFile(path), RecordingOrigin{1, false});
        QTRY_COMPARE(m_inserter->inserted, QStringList{"last words"});
        QVERIFY(fileThereAtRouting);
        QTRY_VERIFY(!QFile::exists(path));
        // A final transcript goes straight to the router and leaves nothing held back in the
        // service.
        QCOMPARE(m_service->accumulatedText(), QString());
    }

    void singleFileUsesTheRecogniserWhenReady()
    {
        build(true);
        const QString path = segment(QStringLiteral("recording_last.wav"), "");
        recogniserHears({{path, QStringLiteral("local words")}});
        m_service->processAudioFile(QUrl::fromLocalFile(path), RecordingOrigin{1, false});
        QTRY_COMPARE(m_inserter->inserted, QStringList{"local words"});
        QTRY_VERIFY(!QFile::exists(path));
        QCOMPARE(m_stt->uploads().size(), 0);
        // The chosen language is the last argument of the recogniser's command line.
        QCOMPARE(fixture().transcriptionRuns().first().arguments.last(), QStringLiteral("english"));
    }

    void segmentTakesTheServiceWhenTheModelFileVanished_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("queued segment") << true;
        QTest::newRow("single file") << false;
    }

    void segmentTakesTheServiceWhenTheModelFileVanished()
    {
        QFETCH(bool, queued);
        build(true);
        AudioProcessingQueueService queue(*m_service, *m_whisper);
        const QString path = segment(QStringLiteral("recording_v.wav"), "service words");
        // The recogniser would answer with other words than the service, so the inserted text
        // tells which road was taken.
        recogniserHears({{path, QStringLiteral("local words")}});
        // Removed after build() has seen the manager ready, so the file's absence has to be
        // noticed when a segment comes up and not only at the preload.
        QVERIFY(QFile::remove(fixture().modelPath()));
        if (queued)
            announce(path, fixture().scheduler.now());
        else
            m_service->processAudioFile(QUrl::fromLocalFile(path), RecordingOrigin{1, false});
        QTRY_COMPARE(m_inserter->inserted, QStringList{"service words"});
        QCOMPARE(m_stt->uploads().size(), 1);
        QVERIFY(fixture().transcriptionRuns().isEmpty());
        // isReady() follows the file on disk and no longer relies on the earlier preload.
        QVERIFY(!m_whisper->isReady());
        QTRY_VERIFY(!QFile::exists(path));
    }

    void settingsFollowTheUser()
    {
        // Stored before the objects are created, to see what they make of existing settings. The
        // language is taken over, but the local model is switched back on, also in the stored
        // value.
        fixture().defaults.setValue(QStringLiteral("useLocalWhisperModel"), false);
        fixture().defaults.setValue(QStringLiteral("selectedLanguage"), QStringLiteral("fr"));
        build(true);
        QVERIFY(m_service->useLocalWhisperModel());
        QVERIFY(fixture().defaults.boolValue(QStringLiteral("useLocalWhisperModel")));
        QCOMPARE(m_service->selectedLanguage(), QStringLiteral("fr"));

        fixture().notifications.post(QStringLiteral("SelectedLanguageChanged"),
                                     {{QStringLiteral("language"), QStringLiteral("de")}});
        QCOMPARE(m_service->selectedLanguage(), QStringLiteral("de"));
        // A notification without a language leaves the earlier choice in place and does not empty
        // it.
        fixture().notifications.post(QStringLiteral("SelectedLanguageChanged"), {});
        QCOMPARE(m_service->selectedLanguage(), QStringLiteral("de"));

        // Changed after the start, the setting is obeyed at once by the service and the manager,
        // in both directions and without a new preload.
        fixture().defaults.setValue(QStringLiteral("useLocalWhisperModel"), false);
        QVERIFY(!m_service->useLocalWhisperModel());
        QVERIFY(!m_whisper->isReady());
        fixture().defaults.setValue(QStringLiteral("useLocalWhisperModel"), true);
        QVERIFY(m_whisper->isReady());
    }

    void partialTextIsHeldBack()
    {
        build(false);
        // The last argument marks the text as partial: it is kept in accumulatedText() and not
        // passed to the router.
        m_service->handleTranscriptionResult(QStringLiteral("held"), std::nullopt, true);
        QCOMPARE(m_service->accumulatedText(), QStringLiteral("held"));
        QVERIFY(m_inserter->inserted.isEmpty());
        // The final text takes the place of the held one and is not added to it: "final" alone is
        // inserted, and nothing stays held.
        m_service->handleTranscriptionResult(QStringLiteral("final"), std::nullopt, false);
        QCOMPARE(m_service->accumulatedText(), QString());
        QCOMPARE(m_inserter->inserted, QStringList{"final"});
    }
};

QTEST_MAIN(TranscriptionQueueTest)
#include "tst_transcriptionqueue.moc"
