/*
 * Drives WhisperManager through model checks, preloading, queued transcription runs, deletion and
 * download, with a fake recogniser program and a local HTTP server in place of the real ones. A
 * fresh fixture per test holds the settings, the scheduler and the fake program. Many tests take a
 * manager whose preload is done, give the fake program rules, call transcribe and wait until the
 * completion has filled an Outcome. Waiting for programs and sockets runs the real event loop,
 * while run limits and idle times pass only when a test advances the scheduler. Preloads are
 * counted as total runs minus transcription runs.
 */
#include "BackendFixture.h"

#include "HttpFake.h"
#include "LogCapture.h"
#include "dictation/WhisperError.h"
#include "dictation/WhisperManager.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// What one transcribe call delivered. The flag is needed because a result object exists from the
// start and cannot itself tell whether the completion has run.
struct Outcome
{
    bool called = false;
    Result<QString> result;
};

WhisperManager::Completion recordInto(std::shared_ptr<Outcome> outcome)
{
    // Shares ownership of the outcome, so a completion that comes after the test function has left
    // still writes to live memory.
    return [outcome](const Result<QString>& result) {
        outcome->called = true;
        outcome->result = result;
    };
}

QString writeAudio(const QString& dir, const QString& name)
{
    const QString path = dir + u'/' + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("RIFF");
    return path;
}

} // namespace

class WhisperManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BackendFixture> m_fixture;

    // Valid only between init and cleanup.
    BackendFixture& fixture() { return *m_fixture; }

    // A manager whose preload has finished.
    std::unique_ptr<WhisperManager> readyManager()
    {
        // Comes before the construction below, because the manager looks for the model and starts
        // its preload as it is built.
        fixture().installModel();
        auto manager = std::make_unique<WhisperManager>();
        // QTRY_VERIFY leaves the enclosing function with a plain return, which would not compile
        // in one that returns a pointer. On failure only the lambda is left, so the caller still
        // gets a manager and the test is marked as failed.
        [&] {
            QTRY_VERIFY(manager->preloadedModel().has_value());
        }();
        return manager;
    }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<BackendFixture>(QStringLiteral("whispermanager")); }
    // Managers are local to the test functions and so are destroyed before the fixture they work
    // with.
    void cleanup() { m_fixture.reset(); }

    void withoutModelFileNothingIsReady()
    {
        LogCapture log;
        WhisperManager manager;
        // The model is listed even though its file is missing; the entry is merely marked as
        // unavailable, with an empty size text and zero bytes.
        QCOMPARE(manager.availableModels().size(), 1);
        const WhisperModelInfo entry = manager.availableModels().first();
        QCOMPARE(entry.id, QStringLiteral("Small"));
        QCOMPARE(entry.fileName, QStringLiteral("ggml-small.bin"));
        QCOMPARE(entry.name, QStringLiteral("Focus Mode"));
        QVERIFY(!entry.isAvailable);
        QCOMPARE(entry.size, QString());
        QCOMPARE(entry.fileSize, quint64(0));
        QVERIFY(!manager.isReady());
        QCOMPARE(fixture().defaults.stringValue(QStringLiteral("SelectedWhisperModel")),
                 QStringLiteral("Small"));
        QVERIFY(log.contains(QStringLiteral("Model file does not exist at path: ") + fixture().modelPath()));

        auto outcome = std::make_shared<Outcome>();
        manager.transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                           recordInto(outcome));
        // The refusal is synchronous, so a caller must be prepared for its completion to run
        // inside transcribe.
        QVERIFY(outcome->called); // before transcribe returned
        QCOMPARE(outcome->result.error(), (Error{"WhisperError", 1, "Model is not ready"}));
        // Leaves real time for a wrongly started program to appear. The list checked next covers
        // preloads too, so neither kind of run took place.
        QTest::qWait(50);
        QVERIFY(fixture().recognizer.runs().isEmpty());
    }

    void presentModelIsListedAndVerified()
    {
        fixture().installModel(QByteArray(2500, 'm'));
        WhisperManager manager;
        const WhisperModelInfo entry = manager.availableModels().first();
        QVERIFY(entry.isAvailable);
        QCOMPARE(entry.fileSize, quint64(2500));
        QVERIFY(!entry.size.isEmpty());
        // Ready as soon as the file has been found, before the preload below has confirmed that it
        // works.
        QVERIFY(manager.isReady());
        QTRY_COMPARE(manager.preloadedModel(), std::optional<QString>(fixture().modelPath()));
        // Nothing has been transcribed yet, so the first run is the preload.
        const FakeProgram::Run preload = fixture().recognizer.runs().first();
        // Arguments 0 and 1 name the model, 2 and 3 the test file, and the rest are fixed options.
        // The test file's path is generated, so it is checked by its prefix only.
        QCOMPARE(preload.arguments.mid(0, 2), (QStringList{"-m", fixture().modelPath()}));
        QCOMPARE(preload.arguments.mid(4), (QStringList{"--no-timestamps", "--language", "auto"}));
        // The test file lived in a private folder of its own and is gone.
        QCOMPARE(preload.arguments.at(2), QStringLiteral("-f"));
        QVERIFY(preload.arguments.at(3).startsWith(AppPaths::runtimeDir() + QStringLiteral("/preload_")));
        QVERIFY(!QFile::exists(preload.arguments.at(3)));
    }

    void failedPreloadMakesTheRecogniserUnready()
    {
        fixture().installModel();
        // Without whenArgs the rule is not tied to particular arguments, so it catches the
        // preload.
        FakeProgram::Rule broken;
        broken.exitCode = 3;
        fixture().recognizer.setRules({broken});
        LogCapture log;
        WhisperManager manager;
        // Waits for the log line and not for the readiness, which can be true until the preload
        // has failed.
        QTRY_VERIFY(log.contains(QStringLiteral("Failed to preload model")));
        QVERIFY(!manager.isReady());
        QVERIFY(!manager.preloadedModel());
    }

    void vanishedModelFileMakesTheRecogniserUnready_data()
    {
        // Selects who notices the loss first: an explicit preload or a transcription run.
        QTest::addColumn<bool>("throughPreload");
        QTest::newRow("next preload finds no file") << true;
        QTest::newRow("next run finds no file") << false;
    }

    void vanishedModelFileMakesTheRecogniserUnready()
    {
        QFETCH(bool, throughPreload);
        auto manager = readyManager();
        QVERIFY(manager->isReady());
        // The manager has already verified this file, so it has to look again to learn that it is
        // gone.
        QVERIFY(QFile::remove(fixture().modelPath()));
        auto outcome = std::make_shared<Outcome>();
        if (throughPreload) {
            manager->preloadModel();
            QTRY_VERIFY(!manager->isReady());
        } else {
            manager->transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                                recordInto(outcome));
            QTRY_VERIFY(outcome->called);
            QVERIFY(!outcome->result);
            // The caller gets an error that counts as a readiness problem, not one of a failed
            // run.
            QVERIFY(WhisperManager::isReadinessError(outcome->result.error()));
            QVERIFY(!manager->isReady());
        }
        QVERIFY(!manager->preloadedModel());
        // Either way the recogniser is not started for a transcription without its model.
        QVERIFY(fixture().transcriptionRuns().isEmpty());
    }

    void cleanTranscript_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        // The first line becomes empty and is dropped. The second keeps both spaces around the
        // removed bracket. In the third the span between two notes goes, then the single note left
        // over, which leaves "ok". The remaining lines are joined with one space.
        QTest::newRow("annotations") << "[music]\nHello (laughs) world\n♪ la la ♪ ok ♪"
                                     << "Hello  world ok";
        // A match runs from the first opening bracket to the nearest closing one: "[a [b]" is
        // removed, and " c]" is trimmed to "c]".
        QTest::newRow("shortest bracket first") << "[a [b] c]"
                                                << "c]";
        QTest::newRow("only annotations") << "[BLANK_AUDIO]\n(silence)\n"
                                          << "";
        QTest::newRow("empty") << ""
                               << "";
        // The literal is split before the "e" because a hexadecimal escape takes in as many hex
        // digits as follow, so "\x0be" would be a single character.
        QTest::newRow("every newline kind") << "a\r\nb\u2028c\u0085d\x0b"
                                               "e"
                                            << "a b c d e";
        // Each line is trimmed and the empty one dropped before joining, so no double spaces arise
        // between lines.
        QTest::newRow("lines trimmed") << "  one  \n\n  two "
                                       << "one two";
    }

    void cleanTranscript()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(WhisperManager::cleanTranscript(raw), clean);
    }

    void runUsesTheCommandLineContract_data()
    {
        QTest::addColumn<QVariant>("language");
        QTest::addColumn<QString>("passed");
        QTest::newRow("named language") << QVariant(QStringLiteral("english")) << "english";
        QTest::newRow("code") << QVariant(QStringLiteral("de")) << "de";
        QTest::newRow("none") << QVariant() << "auto";
        // A value that begins with a dash could be read by the program as an option of its own, so
        // it is replaced by "auto". Unknown names are treated the same way.
        QTest::newRow("option-like value") << QVariant(QStringLiteral("-x")) << "auto";
        QTest::newRow("unknown language") << QVariant(QStringLiteral("klingon")) << "auto";
    }

    void runUsesTheCommandLineContract()
    {
        QFETCH(QVariant, language);
        QFETCH(QString, passed);
        auto manager = readyManager();
        // Set after the preload has finished, so the answer serves the transcription alone.
        fixture().setRecognizerAnswer(QStringLiteral("[music]\nHello (laughs) world\n"));
        const QString audio = writeAudio(fixture().root, QStringLiteral("segment.wav"));
        auto outcome = std::make_shared<Outcome>();
        manager->transcribe(audio, false,
                            language.isValid() ? std::optional<QString>(language.toString()) : std::nullopt,
                            recordInto(outcome));
        QTRY_VERIFY(outcome->called);
        // The completion receives the cleaned text: the annotation line is gone, and two spaces
        // stay where "(laughs)" stood.
        QCOMPARE(outcome->result.value(), QStringLiteral("Hello  world"));

        const QList<FakeProgram::Run> runs = fixture().transcriptionRuns();
        QCOMPARE(runs.size(), 1);
        const QStringList args = runs.first().arguments;
        // Compared before index 5 is read, so a shorter list fails here and not by an access out
        // of range.
        QCOMPARE(args.size(), 9);
        // The folder name differs from run to run, so the actual value goes into the expected list
        // and is then checked on its own by prefix and suffix.
        const QString outputBase = args.at(5);
        QCOMPARE(args, (QStringList{"-m", fixture().modelPath(), "-otxt", "--no-timestamps", "-of",
                                    outputBase, audio, "--language", passed}));
        QVERIFY(outputBase.startsWith(AppPaths::runtimeDir() + QStringLiteral("/whisper_")));
        QVERIFY(outputBase.endsWith(QStringLiteral("/transcription")));
        QVERIFY(!QFileInfo::exists(QFileInfo(outputBase).path())); // the run folder is gone
    }

    void failingRunReportsItsExitStatusAndOutput()
    {
        auto manager = readyManager();
        FakeProgram::Rule bad;
        // Only transcription runs carry this option, so a rule with it leaves preloads alone.
        bad.whenArgs = {QStringLiteral("-otxt")};
        bad.stdoutText = QStringLiteral("bad");
        bad.exitCode = 2;
        fixture().recognizer.setRules({bad});
        auto outcome = std::make_shared<Outcome>();
        manager->transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                            recordInto(outcome));
        QTRY_VERIFY(outcome->called);
        // The exit status becomes the error code, and what the program printed follows in the
        // message.
        QCOMPARE(outcome->result.error(), (Error{"Recognizer", 2, "Process failed: bad"}));
    }

    void missingOutputFileIsAnError()
    {
        auto manager = readyManager();
        // Sets neither an exit code nor a file, so the run ends without leaving the text that the
        // manager goes on to read.
        FakeProgram::Rule silent;
        silent.whenArgs = {QStringLiteral("-otxt")};
        fixture().recognizer.setRules({silent});
        auto outcome = std::make_shared<Outcome>();
        manager->transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                            recordInto(outcome));
        QTRY_VERIFY(outcome->called);
        QVERIFY(!outcome->result.has_value());
        // The domain shows that reading the output failed, not the program itself.
        QCOMPARE(outcome->result.error().domain, QStringLiteral("QFile"));
    }

    void hangingRunIsStoppedAndTheQueueGoesOn()
    {
        auto manager = readyManager();
        const QString hanging = writeAudio(fixture().root, QStringLiteral("hang.wav"));
        const QString next = writeAudio(fixture().root, QStringLiteral("next.wav"));
        FakeProgram::Rule hang;
        // Names the audio file too, so the rule fits the first recording alone. It stands before
        // the general rule, which would fit that run as well.
        hang.whenArgs = {QStringLiteral("-otxt"), hanging};
        // Ten minutes of real time, far longer than the test waits, so the first run can end only
        // through the manager's limit.
        hang.delayMs = 600'000;
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("-otxt")};
        // The placeholder stands for the value passed after -of, so the text lands where the
        // manager looks for its output.
        run.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("next words")}};
        fixture().recognizer.setRules({hang, run});

        auto first = std::make_shared<Outcome>();
        auto second = std::make_shared<Outcome>();
        manager->transcribe(hanging, false, std::nullopt, recordInto(first));
        manager->transcribe(next, false, std::nullopt, recordInto(second));
        // The run must have begun before the clock is moved. A count of one also shows that the
        // second recording waits its turn.
        QTRY_COMPARE(fixture().transcriptionRuns().size(), 1);
        // One second short of the limit nothing may happen. The later advance of 1.5 takes the
        // total to half a second past it.
        fixture().scheduler.advance(WhisperManager::minimumRunTimeLimit - 1);
        QTest::qWait(100);
        QVERIFY(!first->called);
        fixture().scheduler.advance(1.5);
        QTRY_VERIFY(first->called);
        QCOMPARE(whisperErrorOf(first->result.error()), std::optional(WhisperError::timedOut));
        // Stopping the first run must free the queue, or the second completion would never come.
        QTRY_VERIFY(second->called);
        QCOMPARE(second->result.value(), QStringLiteral("next words"));
    }

    void talkativeRunSucceeds()
    {
        auto manager = readyManager();
        FakeProgram::Rule noisy;
        noisy.whenArgs = {QStringLiteral("-otxt")};
        // One mebibyte is more than a pipe usually holds. A program blocks when writing to a full
        // pipe, so the output has to be taken in while the run is still going on.
        noisy.stderrText = QString(1024 * 1024, u'x');
        noisy.files = {{QStringLiteral("{arg:-of}.txt"), QStringLiteral("fine")}};
        fixture().recognizer.setRules({noisy});
        auto outcome = std::make_shared<Outcome>();
        manager->transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                            recordInto(outcome));
        // Allows 20 s instead of the macro's usual 5 s, because of the amount of output.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->called, 20000);
        QCOMPARE(outcome->result.value(), QStringLiteral("fine"));
    }

    void runsKeepTheirOrder()
    {
        auto manager = readyManager();
        QStringList order;
        // The three calls are made without waiting in between, so the order rests on the manager's
        // queue.
        for (int i = 0; i < 3; ++i) {
            const QString audio = writeAudio(fixture().root, QStringLiteral("%1.wav").arg(i));
            manager->transcribe(audio, false, std::nullopt, [&order, i](const Result<QString>& result) {
                // Leaves only the lambda on failure. The number is then not appended, and the
                // count of three below is not reached.
                QVERIFY(result.has_value());
                order.append(QString::number(i));
            });
        }
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, (QStringList{"0", "1", "2"}));
    }

    void idleModelIsVerifiedAgainOnActivation_data()
    {
        QTest::addColumn<double>("idle");
        QTest::addColumn<bool>("renewed");
        // The limit itself still counts as fresh: 300 s keeps the model, 301 s brings a new
        // preload.
        QTest::newRow("exactly 300 s") << 300.0 << false;
        QTest::newRow("301 s") << 301.0 << true;
    }

    void idleModelIsVerifiedAgainOnActivation()
    {
        QFETCH(double, idle);
        QFETCH(bool, renewed);
        auto manager = readyManager();
        auto outcome = std::make_shared<Outcome>();
        manager->transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                            recordInto(outcome));
        QTRY_VERIFY(outcome->called);
        // Taken before the clock moves, as the base for the check that exactly one preload is
        // added.
        const qsizetype preloads = fixture().recognizer.runs().size() - fixture().transcriptionRuns().size();
        fixture().scheduler.advance(idle);
        LogCapture log;
        // Called directly in place of a real switch of the application's state. The decision falls
        // within the call, so the log can be checked right after it.
        manager->handleApplicationStateChange(Qt::ApplicationActive);
        QCOMPARE(log.contains(QStringLiteral("⚠️ Model state expired - reloading")), renewed);
        if (renewed) {
            QTRY_COMPARE(fixture().recognizer.runs().size() - fixture().transcriptionRuns().size(),
                         preloads + 1);
            QTRY_VERIFY(manager->preloadedModel().has_value());
        } else {
            QVERIFY(manager->preloadedModel().has_value());
        }
    }

    void runAfterSleepVerifiesTheModelFirst()
    {
        auto manager = readyManager();
        // Forgets the verification but leaves the model file in place, which is why the
        // transcription below can still succeed.
        manager->clearModelStateForSleep();
        QVERIFY(!manager->preloadedModel());
        auto outcome = std::make_shared<Outcome>();
        manager->transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                            recordInto(outcome));
        QTRY_VERIFY(outcome->called);
        QVERIFY(outcome->result.has_value());
        const QList<FakeProgram::Run> runs = fixture().recognizer.runs();
        QVERIFY(runs.at(runs.size() - 2).arguments.contains(QStringLiteral("-f")));
    }

    // The first phrase of a start, said while the model still loads, waits for that load, not for another.
    void aPhraseSaidWhileTheModelLoadsWaitsForThatLoad()
    {
        fixture().installModel();
        // Built here and not through readyManager, which would wait until the preload was over.
        WhisperManager manager;
        QVERIFY(manager.isPreloading());
        auto outcome = std::make_shared<Outcome>();
        manager.transcribe(writeAudio(fixture().root, QStringLiteral("a.wav")), false, std::nullopt,
                           recordInto(outcome));
        QTRY_VERIFY(outcome->called);
        QVERIFY(outcome->result.has_value());
        // One preload in total: the phrase waited for the running one and started no second.
        QCOMPARE(fixture().recognizer.runs().size() - fixture().transcriptionRuns().size(), 1);
    }

    void deleteModel_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("removed");
        QTest::newRow("selected model") << "Small" << true;
        // A size that is not known changes nothing and does not count as an error either.
        QTest::newRow("unknown size") << "Tiny" << false;
    }

    void deleteModel()
    {
        QFETCH(QString, size);
        QFETCH(bool, removed);
        auto manager = readyManager();
        manager->deleteModel(size);
        QCOMPARE(QFile::exists(fixture().modelPath()), !removed);
        // Deleting the selected model also clears the selection, both in the manager and in the
        // stored settings.
        QCOMPARE(manager->selectedModelSize(), removed ? QString() : QStringLiteral("Small"));
        QCOMPARE(fixture().defaults.stringValue(QStringLiteral("SelectedWhisperModel")),
                 removed ? QString() : QStringLiteral("Small"));
        QCOMPARE(manager->preloadedModel().has_value(), !removed);
        QCOMPARE(manager->isReady(), !removed);
        // The entry stays in the list after the deletion and is only marked as unavailable.
        QCOMPARE(manager->availableModels().first().isAvailable, !removed);
        QCOMPARE(manager->errorMessage(), QString());
    }

    void failedDeletionIsReported()
    {
        auto manager = readyManager();
        // A folder in the model's place cannot be removed as a file.
        QVERIFY(QFile::remove(fixture().modelPath()));
        // Makes the model path itself a folder with another one inside, so the deletion has
        // something in its way that it cannot remove.
        QVERIFY(QDir().mkpath(fixture().modelPath() + QStringLiteral("/inside")));
        manager->deleteModel(QStringLiteral("Small"));
        QVERIFY(manager->errorMessage().startsWith(QStringLiteral("Failed to delete model: ")));
        // After a failed deletion the selection must stay as it was.
        QCOMPARE(manager->selectedModelSize(), QStringLiteral("Small"));
    }

    void missingRecogniserMakesItUnready()
    {
        fixture().installModel();
        // Stored before the manager is built, because its first check already uses this path.
        fixture().defaults.setValue(QStringLiteral("recognizerPath"),
                                    QString(fixture().root + QStringLiteral("/nothing")));
        LogCapture log;
        WhisperManager manager;
        // This finding comes from the preload, so it may arrive only after the constructor has
        // returned.
        QTRY_VERIFY(log.contains(QStringLiteral("Whisper executable not found")));
        QVERIFY(log.contains(QStringLiteral("does not name an executable file")));
        QVERIFY(!manager.isReady());
    }

    void recogniserExitStatusesNeverReadAsModelErrors_data()
    {
        QTest::addColumn<int>("exitStatus");
        // The number 1 is also the code of the "Model is not ready" error. Only the domain tells
        // the two apart, so a comparison by code alone would mistake a failed run for a missing
        // model.
        QTest::newRow("status 1") << 1;
        QTest::newRow("status 2") << 2;
        QTest::newRow("crash") << -1;
    }
    void recogniserExitStatusesNeverReadAsModelErrors()
    {
        QFETCH(int, exitStatus);
        const Error failed = makeRecognizerError(exitStatus, QStringLiteral("output"));
        QCOMPARE(whisperErrorOf(failed), std::nullopt);
        QVERIFY(failed != makeWhisperError(WhisperError::modelNotPreloaded));
        // The counterpart: a real model error must still be recognised as one.
        QCOMPARE(whisperErrorOf(makeWhisperError(WhisperError::modelNotPreloaded)),
                 std::optional(WhisperError::modelNotPreloaded));
        // The error's message contains what the program printed, which may be dictated text, so
        // the log description gives the exit status alone.
        QCOMPARE(
            WhisperManager::describeForLog(failed),
            QStringLiteral("Process failed: exit status %1 (the recogniser's output is logged with verbose "
                           "logging on)")
                .arg(exitStatus));
    }

    void waitUntilReadyEndsAtTheFirstDecision()
    {
        // Without a model file the first check decides "not ready" at once; waiting on would only delay
        // the start by the whole limit.
        WhisperManager manager;
        bool done = false;
        manager.waitUntilReady([&] { done = true; });
        // One round of the event loop is enough if the decision was delivered through a queued
        // call.
        QCoreApplication::processEvents();
        QVERIFY(done);
        QVERIFY(!manager.isReady());

        fixture().installModel();
        // A new manager is needed to see the file at once. With the model present the callback
        // runs before waitUntilReady returns, so no events are processed here.
        WhisperManager ready;
        bool immediately = false;
        ready.waitUntilReady([&] { immediately = true; });
        QVERIFY(immediately);
    }

    void downloadInstallsVerifiesAndSelectsTheModel()
    {
        HttpFake server;
        QVERIFY(server.start());
        const QByteArray model(300'000, 'w');
        server.route("GET", QStringLiteral("/models/resolve/main/ggml-small.bin"),
                     HttpFake::Response{.status = 200, .body = model});
        // The file name is appended to this address, so the trailing slash matters: together they
        // give the route registered above.
        fixture().defaults.setValue(QStringLiteral("modelRepositoryURL"),
                                    server.url(QStringLiteral("/models/resolve/main/")).toString());
        WhisperManager manager;
        QVERIFY(!manager.isReady());
        // Connected before the download starts, so that no early progress signal is missed.
        QSignalSpy progress(&manager, &WhisperManager::downloadProgressChanged);
        manager.downloadModel();
        // True as soon as the call returns, which is what lets the second request be recognised
        // and ignored.
        QVERIFY(manager.isDownloading());
        manager.downloadModel(); // a second request while one runs changes nothing
        QTRY_VERIFY(!manager.isDownloading());
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(manager.errorMessage(), QString());
        QCOMPARE(manager.downloadProgress(), 1.0);
        // How many signals come depends on the pieces in which the body arrives, so just one is
        // required.
        QVERIFY(progress.size() >= 1);
        QFile file(fixture().modelPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), model);
        QCOMPARE(manager.selectedModelSize(), QStringLiteral("Small"));
        QVERIFY(manager.availableModels().first().isAvailable);
        // The download leads to a preload by itself; nothing here asks for one.
        QTRY_COMPARE(manager.preloadedModel(), std::optional<QString>(fixture().modelPath()));
        QVERIFY(manager.isReady());
        // Only the model is left in the folder: no temporary file.
        QCOMPARE(QDir(AppPaths::whisperDir()).entryList(QDir::Files), QStringList{"ggml-small.bin"});
    }

    void downloadWithoutAnnouncedLengthIsTakenWhole()
    {
        HttpFake server;
        QVERIFY(server.start());
        // Sent in chunks without a Content-Length, so the manager learns the size of 140,000 bytes
        // only at the end.
        const QList<QByteArray> parts{QByteArray(70'000, 'a'), QByteArray(70'000, 'b')};
        server.route("GET", QStringLiteral("/models/resolve/main/ggml-small.bin"),
                     HttpFake::Response::chunked(parts));
        fixture().defaults.setValue(QStringLiteral("modelRepositoryURL"),
                                    server.url(QStringLiteral("/models/resolve/main/")).toString());
        WhisperManager manager;
        manager.downloadModel();
        QTRY_VERIFY(!manager.isDownloading());
        QCOMPARE(manager.errorMessage(), QString());
        // Progress must end at 1.0 even though no total was known from which to work out a
        // fraction.
        QCOMPARE(manager.downloadProgress(), 1.0);
        QFile file(fixture().modelPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), parts.first() + parts.last());
    }

    void failedDownloadKeepsTheOldModel_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("not found") << 404 << false;
        QTest::newRow("server error") << 500 << false;
        // The status alone looks like success here; only the missing bytes show that the download
        // failed.
        QTest::newRow("connection closed early") << 200 << true;
    }

    void failedDownloadKeepsTheOldModel()
    {
        QFETCH(int, status);
        QFETCH(bool, cutShort);
        // Gives the failing download something to lose: these bytes must still be in place at the
        // end.
        fixture().installModel("old model");
        HttpFake server;
        QTcpServer rawServer;
        if (cutShort) {
            // Announces 100000 bytes, sends 5000 and hangs up.
            QVERIFY(rawServer.listen(QHostAddress::LocalHost));
            // The raw server is also the context object, so the connection ends with it and the
            // captured reference stays valid.
            connect(&rawServer, &QTcpServer::newConnection, &rawServer, [&rawServer] {
                QTcpSocket* socket = rawServer.nextPendingConnection();
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // Takes the request without looking at it, as the answer is the same whatever
                    // was asked.
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                  QByteArray(5000, 'x'));
                    socket->flush();
                    socket->disconnectFromHost();
                });
            });
            fixture().defaults.setValue(
                QStringLiteral("modelRepositoryURL"),
                QStringLiteral("http://127.0.0.1:%1/m/resolve/main/").arg(rawServer.serverPort()));
        } else {
            QVERIFY(server.start());
            // The error comes with a body, which must not be stored as if it were a model.
            server.route("GET", QStringLiteral("/m/resolve/main/ggml-small.bin"),
                         HttpFake::Response::text("<html>error page</html>", status));
            fixture().defaults.setValue(QStringLiteral("modelRepositoryURL"),
                                        server.url(QStringLiteral("/m/resolve/main/")).toString());
        }
        WhisperManager manager;
        manager.downloadModel();
        QTRY_VERIFY(!manager.isDownloading());
        QVERIFY(!manager.errorMessage().isEmpty());
        QFile file(fixture().modelPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The old bytes are intact and the folder holds no partial file, so a failed download
        // leaves no trace on disk.
        QCOMPARE(file.readAll(), QByteArray("old model"));
        QCOMPARE(QDir(AppPaths::whisperDir()).entryList(QDir::Files), QStringList{"ggml-small.bin"});
    }

    void repositoryAddressMustBeSafe_data()
    {
        QTest::addColumn<QString>("address");
        // Plain HTTP is refused for this host, whereas the test above uses it with 127.0.0.1.
        QTest::newRow("plain http elsewhere") << "http://example.com/m/resolve/main/";
        // Uses https but lacks the /resolve/main/ part found in the addresses the download tests
        // use.
        QTest::newRow("wrong path") << "https://example.com/m/files/";
        QTest::newRow("not an address") << "::::";
    }

    void repositoryAddressMustBeSafe()
    {
        QFETCH(QString, address);
        fixture().defaults.setValue(QStringLiteral("modelRepositoryURL"), address);
        WhisperManager manager;
        manager.downloadModel();
        // Checked without running the event loop: the address is refused inside the call, before a
        // download counts as started.
        QVERIFY(!manager.isDownloading());
        QVERIFY(!manager.errorMessage().isEmpty());
    }
};

QTEST_MAIN(WhisperManagerTest)
#include "tst_whispermanager.moc"
