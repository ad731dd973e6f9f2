/*
 * Checks one-shot inference by letting ModelInference start the fake program's `run` and comparing
 * the outcome, the returned text and what the delivery callback received. start() launches a run
 * and returns its future, its list of deliveries and a stop source, so a test can wait for the
 * program, stop it or move the clock before finish() collects the result. The `serve` process and
 * its records are shared by the whole test case, so tests look at the latest run or at differences
 * in counts. The script has to be set before the run starts.
 */
#include "FakeModelServer.h"
#include "Settle.h"
#include "TestServices.h"
#include "defaults/UserDefaults.h"
#include "llm/ModelInference.h"
#include "scheduler/ManualScheduler.h"

#include <QJsonArray>
#include <QtTest>

using Outcome = ModelInference::Result::Outcome;

// One-shot inference through the fake model-server program's `run`, against its running `serve`.
class ModelInferenceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> scheduler;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FakeModelServer> fake;
    std::unique_ptr<ModelInference> inference;
    // Given to each inference call as the list of installed models, header line included. "llama3"
    // is found here through "llama3:latest", while "mistral" is not found and fails before a
    // process starts.
    const QStringList installed{QStringLiteral("NAME"), QStringLiteral("llama3:latest")};

    // Holds its list and stop source through shared pointers, so the callback's copy and the
    // returned struct refer to the same list even after start() has returned.
    struct Run
    {
        QFuture<ModelInference::Result> future;
        std::shared_ptr<QStringList> deliveries = std::make_shared<QStringList>();
        std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
    };

    Run start(const QString& prompt, const QString& model = QStringLiteral("llama3"),
              bool serverRunning = true)
    {
        Run run;
        auto deliveries = run.deliveries;
        run.future = inference->runStreamingInference(
            model, prompt, 0.7, 10, serverRunning, installed,
            [deliveries](const QString& text) { deliveries->append(text); }, run.stop->get_token());
        return run;
    }

    ModelInference::Result finish(Run& run) { return settle(run.future); }

    void script(const QJsonObject& run) { fake->setScript({{QStringLiteral("run"), run}}); }

private Q_SLOTS:
    void initTestCase()
    {
        fake = std::make_unique<FakeModelServer>(QStringLiteral("inference"));
        QVERIFY(fake->startServe({QStringLiteral("llama3:latest")}));
    }
    void cleanupTestCase() { fake.reset(); }

    void init()
    {
        const QString scratch =
            TestServices::scratchDir(QStringLiteral("inference-") + QTest::currentTestFunction());
        scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(scheduler.get());
        defaults = std::make_unique<UserDefaults>(scratch + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(defaults.get());
        inference = std::make_unique<ModelInference>(fake->command(), scratch + QStringLiteral("/models"));
    }
    void cleanup()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void streamedAnswerArrivesInOrder()
    {
        const QString first = QStringLiteral("Thirty characters of opening "); // 29
        const QString second = QStringLiteral("words, then more than fifty "); // 57 in all: the gate opens
        const QString third = QStringLiteral("— with “quotes” and ünïcödé 🙂.");
        script({{QStringLiteral("chunks"), QJsonArray{first, second, third}},
                {QStringLiteral("paceUs"), 30000}});
        Run run = start(QStringLiteral("- a note that starts like an option\n--format json"));
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.outcome, Outcome::Completed);
        QCOMPARE(result.text, first + second + third);
        QVERIFY(!run.deliveries->isEmpty());
        QCOMPARE(run.deliveries->last(), first + second + third);
        // Nothing before the gate opened; every delivery extends the one before.
        QVERIFY(run.deliveries->first().startsWith(first + second));
        for (qsizetype i = 1; i < run.deliveries->size(); ++i)
            QVERIFY(run.deliveries->at(i).startsWith(run.deliveries->at(i - 1)));

        // The prompt travelled on standard input, the model name after "--".
        const QJsonObject recorded = fake->runs(QStringLiteral("run")).last();
        QCOMPARE(recorded.value(QLatin1String("stdin")).toString(),
                 QStringLiteral("- a note that starts like an option\n--format json"));
        QCOMPARE(recorded.value(QLatin1String("args")).toArray(),
                 (QJsonArray{QStringLiteral("run"), QStringLiteral("--"), QStringLiteral("llama3")}));
    }

    // Two characters do not open the gate, so the text is held until the program ends and is then
    // delivered once.
    void shortAnswerOnlyAtTheEnd()
    {
        script({{QStringLiteral("chunks"), QJsonArray{QStringLiteral("Hi")}}});
        Run run = start(QStringLiteral("hey"));
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.text, QStringLiteral("Hi"));
        QCOMPARE(*run.deliveries, QStringList{QStringLiteral("Hi")});
    }

    // Writing one byte at a time cuts inside UTF-8 characters: 漢 has three bytes and 🙂 four.
    // Incomplete sequences have to be kept until the rest arrives; decoding each read by itself
    // would put replacement characters into the answer.
    void charactersSplitBetweenReads()
    {
        const QString answer =
            QStringLiteral("Hello — ünïcödé, 漢字 and 🙂🙂 survive every split.");
        script({{QStringLiteral("chunks"), QJsonArray{answer}},
                {QStringLiteral("pieceBytes"), 1},
                {QStringLiteral("paceUs"), 2000}});
        Run run = start(QStringLiteral("x"));
        QCOMPARE(finish(run).text, answer);
        QCOMPARE(run.deliveries->last(), answer);
    }

    void longPromptIsAnswered()
    {
        script({});
        const QString prompt(300 * 1024, u'p'); // beyond what one command-line argument may hold
        Run run = start(prompt);
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.outcome, Outcome::Completed);
        QCOMPARE(result.text, QStringLiteral("Hello! I read %1 characters.").arg(prompt.size()));
    }

    // `processes` is the number of `run` processes expected: 0 where the request is turned down
    // beforehand, 1 where the program itself fails. "(status: N)" appears only in the latter and
    // carries the exit code.
    void failures_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("serverRunning");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("processes");
        QTest::newRow("no server") << QJsonObject() << "llama3" << false << "Error: Server is not running"
                                   << 0;
        QTest::newRow("not downloaded")
            << QJsonObject() << "mistral" << true << "Error: Model mistral is not downloaded" << 0;
        QTest::newRow("option as a name")
            << QJsonObject() << "--help" << true << "Error: \"--help\" is not a valid model name" << 0;
        // A recognised error text is replaced by a fixed sentence; the program's raw wording is
        // not shown.
        QTest::newRow("refused") << QJsonObject{{QStringLiteral("chunks"), QJsonArray()},
                                                {QStringLiteral("exitCode"), 1},
                                                {QStringLiteral("stderr"),
                                                 QStringLiteral("connect: connection refused\n")}}
                                 << "llama3" << true
                                 << "Error: Connection to Ollama server refused (status: 1)" << 1;
        // Other error output is shortened to its first line: "a\nb" gives "a". With no error
        // output at all, the next row expects "Unknown error".
        QTest::newRow("first line") << QJsonObject{{QStringLiteral("chunks"), QJsonArray()},
                                                   {QStringLiteral("exitCode"), 1},
                                                   {QStringLiteral("stderr"), QStringLiteral("a\nb")}}
                                    << "llama3" << true << "Error: a (status: 1)" << 1;
        QTest::newRow("silent failure")
            << QJsonObject{{QStringLiteral("chunks"), QJsonArray()}, {QStringLiteral("exitCode"), 2}}
            << "llama3" << true << "Error: Unknown error (status: 2)" << 1;
    }
    void failures()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, model);
        QFETCH(bool, serverRunning);
        QFETCH(QString, sentence);
        QFETCH(int, processes);
        fake->setScript({{QStringLiteral("run"), script}});
        const qsizetype before = fake->runs(QStringLiteral("run")).size();
        Run run = start(QStringLiteral("hello?"), model, serverRunning);
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.outcome, Outcome::Failed);
        QVERIFY(!result.isAnswer());
        // The sentence is both stored in the result and sent through the callback, so a caller
        // that only listens to deliveries still learns of the failure. isAnswer() is what
        // separates it from model output.
        QCOMPARE(result.delivered, sentence);
        QCOMPARE(run.deliveries->last(), sentence);
        QCOMPARE(fake->runs(QStringLiteral("run")).size() - before, processes);
    }

    // Text already written wins over the error sentence: the outcome is Failed, but `delivered`
    // keeps the 28 characters and "out of memory" does not replace them.
    void partialAnswerSurvivesAFailure()
    {
        script({{QStringLiteral("chunks"), QJsonArray{QStringLiteral("Hello, this much was written")}},
                {QStringLiteral("exitCode"), 1},
                {QStringLiteral("stderr"), QStringLiteral("out of memory")}});
        Run run = start(QStringLiteral("q"));
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.outcome, Outcome::Failed);
        QCOMPARE(result.delivered, QStringLiteral("Hello, this much was written"));
    }

    void cancelledRun_data()
    {
        QTest::addColumn<QJsonArray>("chunks");
        QTest::addColumn<QString>("delivered");
        QTest::newRow("before the gate")
            << QJsonArray{QStringLiteral("Hm")} << "The model was interrupted. Please try again.";
        // Length alone does not open the gate: these 11 characters are delivered while the program
        // is still running, whereas the 29 of the first chunk in streamedAnswerArrivesInOrder()
        // are held back.
        QTest::newRow("after the gate") << QJsonArray{QStringLiteral("Hello there")} << "Hello there";
    }
    void cancelledRun()
    {
        QFETCH(QJsonArray, chunks);
        QFETCH(QString, delivered);
        script({{QStringLiteral("chunks"), chunks}, {QStringLiteral("holdMs"), 60000}});
        // The count of holds keeps growing across tests, so the wait is for one more than the
        // present number.
        const int held = fake->count(QStringLiteral("held"));
        Run run = start(QStringLiteral("q"));
        QTRY_COMPARE(fake->count(QStringLiteral("held")), held + 1); // the program has written and holds
        // Tells the rows apart by their expected text: "Hello there" starts with H, the
        // interruption notice with T. Only the first has a delivery to wait for; stopping before
        // it arrived could give the notice instead.
        if (delivered.startsWith(u'H'))
            QTRY_VERIFY(!run.deliveries->isEmpty()); // the answer has begun
        run.stop->request_stop();
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.outcome, Outcome::Cancelled);
        QCOMPARE(result.delivered, delivered);
        QCOMPARE(run.deliveries->last(), delivered);
    }

    // `delivered` and `returned` differ before the gate: the callback side gets the timeout
    // sentence, while `text` still holds the "Hm" the program wrote. After the gate both are the
    // partial answer.
    void timeLimit_data()
    {
        QTest::addColumn<QJsonArray>("chunks");
        QTest::addColumn<QString>("delivered");
        QTest::addColumn<QString>("returned");
        QTest::newRow("before the gate") << QJsonArray{QStringLiteral("Hm")}
                                         << "Error: Inference timed out after 120 seconds. Please try again."
                                         << "Hm";
        QTest::newRow("after the gate") << QJsonArray{QStringLiteral("Hello there")} << "Hello there"
                                        << "Hello there";
    }
    void timeLimit()
    {
        QFETCH(QJsonArray, chunks);
        QFETCH(QString, delivered);
        QFETCH(QString, returned);
        script({{QStringLiteral("chunks"), chunks}, {QStringLiteral("holdMs"), 60000}});
        const int held = fake->count(QStringLiteral("held"));
        Run run = start(QStringLiteral("q"));
        QVERIFY(scheduler->pendingCount() > 0);                      // the limit is armed
        QTRY_COMPARE(fake->count(QStringLiteral("held")), held + 1); // the program has written and holds
        QVERIFY(!run.future.isFinished());
        // Moves the manual clock by the full limit, so the timeout fires without 120 real seconds
        // passing. The program is still holding, so the run ends through the limit and not through
        // its exit.
        scheduler->advance(ModelInference::defaultTimeLimit);
        const ModelInference::Result result = finish(run);
        QCOMPARE(result.outcome, Outcome::TimedOut);
        QCOMPARE(result.delivered, delivered);
        QCOMPARE(result.text, returned);
    }

    void imageRun()
    {
        const QString image =
            TestServices::scratchDir(QStringLiteral("inference-image")) + QStringLiteral("/cat.png");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content is not a real picture; what the checks below look at is the path that
        // reaches the program inside the prompt.
        file.write("png");
        file.close();
        script(
            {{QStringLiteral("chunks"), QJsonArray{QStringLiteral("A cat"), QStringLiteral(" on a mat.")}}});
        QStringList deliveries;
        const auto run = [&](const QString& prompt, const QString& path) {
            return settle(inference->runInferenceWithImage(QStringLiteral("llama3"), prompt, path, 0.7, 10,
                                                           true, installed,
                                                           [&](const QString& t) { deliveries << t; }));
        };
        // An empty prompt is replaced by "Describe this image: " and the path; a given one, as in
        // the next call, comes first and is followed by a blank line, "Image: " and the path.
        const ModelInference::Result described = run(QString(), image);
        QCOMPARE(described.outcome, Outcome::Completed);
        QCOMPARE(described.text, QStringLiteral("A cat on a mat."));
        QCOMPARE(fake->runs(QStringLiteral("run")).last().value(QLatin1String("stdin")).toString(),
                 QStringLiteral("Describe this image: ") + image);
        run(QStringLiteral("What is it?"), image);
        QCOMPARE(fake->runs(QStringLiteral("run")).last().value(QLatin1String("stdin")).toString(),
                 QStringLiteral("What is it?\n\nImage: ") + image);

        // A run that succeeds without writing anything would leave an empty answer, so a fixed
        // sentence takes its place.
        script({{QStringLiteral("chunks"), QJsonArray()}});
        QCOMPARE(run(QString(), image).text, QStringLiteral("The model was unable to process the image."));
        script({{QStringLiteral("chunks"), QJsonArray()},
                {QStringLiteral("exitCode"), 1},
                {QStringLiteral("stderr"), QStringLiteral("this model does not support images")}});
        QCOMPARE(run(QString(), image).delivered,
                 QStringLiteral("Error: This model doesn't support image processing"));
        // The script still makes `run` fail with the unsupported-image error, so getting a
        // different sentence shows that the missing file is noticed first.
        QCOMPARE(run(QString(), image + QStringLiteral(".missing")).delivered,
                 QStringLiteral("Error: Image file not found at ") + image + QStringLiteral(".missing"));
    }
};

QTEST_GUILESS_MAIN(ModelInferenceTest)
#include "tst_modelinference.moc"
