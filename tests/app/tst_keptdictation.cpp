// The recordings of dictated phrases kept for a later start (by a quit, or after the recogniser failed them)
// become text on the road the dictation itself takes: the local recogniser when it is ready, else the
// speech-to-text service. What neither can hear stays, and the notice says what turns it into text.
#include "../dictation/BackendFixture.h"

#include "LogCapture.h"
#include "SttServiceFake.h"
#include "app/wiring/DictationQuitWait.h"
#include "app/wiring/KeptDictationAudio.h"
#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/AudioProcessingQueueService.h"
#include "dictation/AudioTranscriptionService.h"
#include "dictation/SpeechToTextUploader.h"
#include "dictation/TranscriptionResultHandler.h"
#include "dictation/WhisperManager.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// The notices the person would see.
class NoticeLog : public DesktopNotifier
{
public:
    QStringList bodies;
    // The folder each notice opens when clicked (empty: none).
    QStringList folders;
    void notify(const QString&, const QString& body) override
    {
        bodies.append(body);
        folders.append(QString());
    }
    void notifyWithFolder(const QString&, const QString& body, const QString& folder) override
    {
        bodies.append(body);
        folders.append(folder);
    }
};

} // namespace

class KeptDictationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BackendFixture> m_fixture;

    QStringList keptRecordings() const
    {
        QStringList found;
        QDirIterator it(DictationQuitWait::keptFolder(), {QStringLiteral("*.wav")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    }

    // The program's clock runs until `done` holds (the recogniser's readiness is decided on it).
    template <typename Condition>
    bool runUntil(Condition done)
    {
        for (int step = 0; step < 400 && !done(); ++step) {
            m_fixture->scheduler.advance(0.1);
            QTest::qWait(10);
        }
        return done();
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<BackendFixture>(QStringLiteral("keptdictation"));
        SpeechToTextUploader::setApiKeyProvider([] { return QStringLiteral("key-123"); });
    }
    void cleanup()
    {
        SpeechToTextUploader::setApiKeyProvider({});
        m_fixture.reset();
    }

    void keptRecordingsTakeTheDictationsRoad_data()
    {
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("recognizerHears");
        QTest::addColumn<bool>("serviceReached");
        QTest::addColumn<bool>("written");
        QTest::addColumn<int>("uploads");
        // How long the recogniser takes to load the model, on the wall clock, while the program's clock runs
        // on past any short wait.
        QTest::addColumn<int>("loadMs");
        QTest::newRow("the recogniser hears them") << true << true << true << true << 0 << 0;
        QTest::newRow("the recogniser slow to load hears them") << true << true << true << true << 0 << 3000;
        QTest::newRow("no speech model, the service hears them") << false << false << true << true << 2 << 0;
        QTest::newRow("no speech model, the service out of reach")
            << false << false << false << false << 0 << 0;
        QTest::newRow("the recogniser fails") << true << false << true << false << 0 << 0;
    }
    void keptRecordingsTakeTheDictationsRoad()
    {
        QFETCH(bool, model);
        QFETCH(bool, recognizerHears);
        QFETCH(bool, serviceReached);
        QFETCH(bool, written);
        QFETCH(int, uploads);
        QFETCH(int, loadMs);
        const QString folder = DictationQuitWait::keptFolder() + QStringLiteral("/2026-01-02 10.00.00.000");
        QVERIFY(QDir().mkpath(folder));
        for (const auto& [name, words] :
             QList<QPair<QString, QByteArray>>{{"001.wav", "first words"}, {"002.wav", "second words"}}) {
            QFile file(folder + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SttServiceFake::recordingSaying(words));
        }
        if (model)
            m_fixture->installModel();
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        preload.delayMs = loadMs;
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("-otxt")};
        if (recognizerHears)
            run.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("heard locally")}};
        else
            run.exitCode = 1;
        m_fixture->recognizer.setRules({preload, run});

        SttServiceFake stt;
        QVERIFY(stt.start());
        SpeechToTextUploader service;
        if (serviceReached) {
            service.setEndpoint(stt.endpoint());
        } else {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            service.setEndpoint(QUrl(QStringLiteral("http://127.0.0.1:%1/stt").arg(closed.serverPort())));
        }
        WhisperManager whisper;
        NoticeLog notices;
        LogCapture log;
        KeptDictationAudio kept(whisper, &service, &notices);
        kept.start();
        if (loadMs > 0) {
            // Ten seconds of the program's clock before the model has loaded: the recordings wait for it.
            for (int step = 0; step < 100; ++step) {
                m_fixture->scheduler.advance(0.1);
                QCoreApplication::processEvents();
            }
            QVERIFY(whisper.isPreloading());
            // However long a busy machine makes the load on the wall clock.
            QTRY_VERIFY_WITH_TIMEOUT(!whisper.isPreloading(), 60000);
        }
        QVERIFY(runUntil([&] { return !notices.bodies.isEmpty(); }));
        QCOMPARE(notices.bodies.size(), 1);
        const QString notice = notices.bodies.first();
        QVERIFY2(notice.contains(folder), qPrintable(notice));
        // A click on the notice opens the folder it names.
        QCOMPARE(notices.folders, QStringList{folder});
        QCOMPARE(stt.uploads().size(), uploads);

        QFile text(folder + u'/' + DictationQuitWait::keptTextName());
        if (written) {
            QCOMPARE(keptRecordings(), QStringList());
            QVERIFY(text.open(QIODevice::ReadOnly));
            QCOMPARE(text.readAll(), model ? QByteArray("heard locally\nheard locally\n")
                                           : QByteArray("first words\nsecond words\n"));
            return;
        }
        // Both stay, and the notice promises only what turns them into text.
        QCOMPARE(keptRecordings().size(), 2);
        QVERIFY(!text.exists());
        if (model) {
            QVERIFY2(notice.contains(QStringLiteral("tries again at its next start")), qPrintable(notice));
        } else {
            QVERIFY2(!notice.contains(QStringLiteral("tries again")), qPrintable(notice));
            QVERIFY2(notice.contains(QStringLiteral("local speech model")), qPrintable(notice));
        }
    }

    // Kept recordings that hold no words, on either road: the notice says so and names no text file, which
    // is not there, and the emptied folder goes.
    void keptRecordingsWithoutWordsNameNoTextFile_data()
    {
        QTest::addColumn<bool>("model");
        QTest::newRow("the recogniser hears nothing") << true;
        QTest::newRow("no speech model, the service hears nothing") << false;
    }
    void keptRecordingsWithoutWordsNameNoTextFile()
    {
        QFETCH(bool, model);
        const QString folder = DictationQuitWait::keptFolder() + QStringLiteral("/2026-01-02 10.00.00.000");
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : {QStringLiteral("001.wav"), QStringLiteral("002.wav")}) {
            QFile file(folder + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SttServiceFake::recordingSaying(""));
        }
        if (model)
            m_fixture->installModel();
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("-otxt")};
        run.files = {{QStringLiteral("{arg:-of}.txt"), QString()}};
        m_fixture->recognizer.setRules({preload, run});
        SttServiceFake stt;
        QVERIFY(stt.start());
        SpeechToTextUploader service;
        service.setEndpoint(stt.endpoint());
        WhisperManager whisper;
        NoticeLog notices;
        KeptDictationAudio kept(whisper, &service, &notices);
        kept.start();
        QVERIFY(runUntil([&] { return !notices.bodies.isEmpty(); }));
        QCOMPARE(stt.uploads().size(), model ? 0 : 2);
        QCOMPARE(notices.bodies.size(), 1);
        const QString notice = notices.bodies.first();
        QVERIFY2(!notice.contains(DictationQuitWait::keptTextName()), qPrintable(notice));
        QVERIFY2(notice.contains(QStringLiteral("no words")), qPrintable(notice));
        QCOMPARE(keptRecordings(), QStringList());
        QVERIFY(!QFileInfo::exists(folder + u'/' + DictationQuitWait::keptTextName()));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A dictated phrase the recogniser failed, or the speech-to-text service never heard, while Talvo ran is
    // kept where a quit keeps its phrases, and the next start writes its words there, in the order said, and
    // removes the recording.
    void aPhraseNotTranscribedBecomesTextAtTheNextStart_data()
    {
        QTest::addColumn<bool>("serviceRoad");
        QTest::newRow("the recogniser fails") << false;
        QTest::newRow("the speech-to-text service out of reach") << true;
    }
    void aPhraseNotTranscribedBecomesTextAtTheNextStart()
    {
        QFETCH(bool, serviceRoad);
        // On the service's road the local recogniser has no model yet.
        if (!serviceRoad)
            m_fixture->installModel();
        const QString said = AppPaths::runtimeDir() + QStringLiteral("/recording_1.wav");
        {
            QVERIFY(QDir().mkpath(AppPaths::runtimeDir()));
            QFile file(said);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(SttServiceFake::recordingSaying("", 2.0));
        }
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        FakeProgram::Rule fails;
        fails.whenArgs = {QStringLiteral("-otxt")};
        fails.exitCode = 1;
        m_fixture->recognizer.setRules({preload, fails});
        {
            WhisperManager whisper;
            QVERIFY(runUntil([&] { return whisper.isReady() != serviceRoad; }));
            TranscriptionResultHandler results;
            AudioTranscriptionService transcription(whisper, results);
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            transcription.uploader().setEndpoint(
                QUrl(QStringLiteral("http://127.0.0.1:%1/stt").arg(closed.serverPort())));
            closed.close();
            AudioProcessingQueueService queue(transcription, whisper);
            queue.keepFailedSegmentsIn(DictationQuitWait::keptFolder());
            QSignalSpy failed(&queue, &AudioProcessingQueueService::transcriptionFailed);
            QSignalSpy unreachable(&transcription, &AudioTranscriptionService::speechServiceUnreachable);
            queue.enqueueSegment(QUrl::fromLocalFile(said), QDateTime::currentDateTime(),
                                 RecordingOrigin{1, false});
            QVERIFY(runUntil([&] { return (serviceRoad ? unreachable : failed).size() == 1; }));
            QVERIFY(runUntil([&] { return !queue.isCurrentlyProcessing(); }));
        }
        if (serviceRoad)
            m_fixture->installModel();
        QCOMPARE(keptRecordings().size(), 1);
        QVERIFY(!QFile::exists(said));

        // The next start, with a recogniser that hears it.
        FakeProgram::Rule hears;
        hears.whenArgs = {QStringLiteral("-otxt")};
        hears.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("the failed phrase")}};
        m_fixture->recognizer.setRules({preload, hears});
        const QString folder = QFileInfo(keptRecordings().first()).absolutePath();
        WhisperManager whisper;
        NoticeLog notices;
        KeptDictationAudio kept(whisper, nullptr, &notices);
        kept.start();
        QVERIFY(runUntil([&] { return !notices.bodies.isEmpty(); }));
        QCOMPARE(keptRecordings(), QStringList());
        QFile text(folder + u'/' + DictationQuitWait::keptTextName());
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), QByteArray("the failed phrase\n"));
        QVERIFY2(notices.bodies.first().contains(folder), qPrintable(notices.bodies.first()));
        // A click on the notice opens that folder.
        QCOMPARE(notices.folders, QStringList{folder});
    }
};

QTEST_GUILESS_MAIN(KeptDictationTest)
#include "tst_keptdictation.moc"
