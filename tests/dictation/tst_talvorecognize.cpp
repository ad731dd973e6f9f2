/*
 * Runs the talvo-recognize program as a separate process and judges it by its exit code, its two
 * output streams and the .txt file it writes beside the name given with -of. Speech is synthesised
 * by espeak-ng and brought to 16 kHz mono by sox, so both tools have to be present. initTestCase()
 * makes the scratch folder and the model file that the later tests pass with -m. The last test
 * leaves the command line and reaches the same program through WhisperManager, with a callback
 * delivering the text.
 */
#include "BackendFixture.h"

#include "dictation/WhisperManager.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

QString recognizer()
{
    return TestServices::buildDir() + QStringLiteral("/src/talvo-recognize");
}

struct RunResult
{
    // Stays below zero for a run that crashed, so it differs from the codes the tests compare
    // with: 0, 2 and 3.
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, for at most a minute, and reads both streams afterwards, when
// they are complete. A crash has no meaningful exit code and is turned into -1.
RunResult run(const QStringList& arguments)
{
    QProcess process;
    process.start(recognizer(), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// True when the program ended within 30 seconds, did not crash and returned 0. waitForFinished()
// is also false when the program could not be started, so the exit status is then not consulted.
bool tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TalvoRecognizeTest : public QObject
{
    Q_OBJECT

    QString m_dir;
    // Set once in initTestCase(), like m_dir, and used by the later tests as the argument of -m.
    QString m_model;

    // Speech made with espeak-ng, as a 16 kHz mono 16-bit WAV file.
    QString speech(const QString& name, const QString& text)
    {
        // espeak-ng chooses its own sample rate, so its output goes to a raw file first and sox
        // writes the converted copy under a second name.
        const QString raw = m_dir + u'/' + name + QStringLiteral("-raw.wav");
        const QString wav = m_dir + u'/' + name + QStringLiteral(".wav");
        // sox runs only if espeak-ng succeeded. Either failure gives an empty path, which callers
        // check before they start the recogniser.
        if (!tool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), raw, text}) ||
            !tool(QStringLiteral("sox"),
                  {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                   QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                   QStringLiteral("signed-integer"), wav}))
            return QString();
        return wav;
    }

    QString readText(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty text. The silence test can still tell that
        // from a correct result, because it expects a file holding a newline.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
                                  !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty(),
                              "espeak-ng and sox");
        // Checked once here, so that a program that was not built stops the run at this point and
        // not as a puzzling exit code in each test.
        QVERIFY(QFileInfo(recognizer()).isExecutable());
        m_dir = TestServices::scratchDir(QStringLiteral("talvorecognize"));
        m_model = m_dir + QStringLiteral("/ggml-small.bin");
        QFile model(m_model);
        QVERIFY(model.open(QIODevice::WriteOnly));
        // Five bytes are enough for these tests: they need the model file to exist, not to hold a
        // real model. The file is closed, and so flushed, when the local QFile goes out of scope.
        model.write("model");
    }

    void generalModelHearsWords()
    {
        const QString audio = speech(QStringLiteral("general"), QStringLiteral("hello world this is a test"));
        QVERIFY(!audio.isEmpty());
        const QString base = m_dir + QStringLiteral("/general-out");
        // --language comes after the audio path, so the program has to accept options behind its
        // positional argument.
        const RunResult result = run({QStringLiteral("-m"), m_model, QStringLiteral("-otxt"),
                                      QStringLiteral("--no-timestamps"), QStringLiteral("-of"), base, audio,
                                      QStringLiteral("--language"), QStringLiteral("english")});
        QCOMPARE(result.exitCode, 0);
        const QString text = readText(base + QStringLiteral(".txt")).trimmed();
        // The wording is left open here; it is enough that words came out and that standard output
        // and the text file agree. The grammar test below checks exact sentences.
        QVERIFY2(!text.isEmpty(), "no words came out");
        QCOMPARE(result.out.trimmed(), text);
    }

    void grammarGivesTheExactSentence_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("window") << "please open the window"
                                << "please open the window";
        QTest::newRow("report") << "send the report tomorrow morning"
                                << "send the report tomorrow morning";
        // The full stops make espeak-ng pause. The expected text joins both phrases with one space
        // and carries no punctuation.
        QTest::newRow("two phrases, a pause between")
            << "please open the window. send the report tomorrow morning."
            << "please open the window send the report tomorrow morning";
    }

    void grammarGivesTheExactSentence()
    {
        QFETCH(QString, spoken);
        QFETCH(QString, sentence);
        // Each row writes over the same audio and output files. The three expected sentences
        // differ, so text left by an earlier row would not match.
        const QString audio = speech(QStringLiteral("grammar"), spoken);
        QVERIFY(!audio.isEmpty());
        const QString base = m_dir + QStringLiteral("/grammar-out");
        const RunResult result =
            run({QStringLiteral("-m"), m_model, QStringLiteral("--jsgf"),
                 TestServices::sourceDir() + QStringLiteral("/tests/dictation/fixtures/phrases.gram"),
                 QStringLiteral("-otxt"), QStringLiteral("--no-timestamps"), QStringLiteral("-of"), base,
                 audio, QStringLiteral("--language"), QStringLiteral("auto")});
        QCOMPARE(result.exitCode, 0);
        // Compared without trimming: the file holds the sentence, one newline and nothing else.
        QCOMPARE(readText(base + QStringLiteral(".txt")), sentence + u'\n');
    }

    // A phrase after a long pause, as a segment that carries all the silence since the previous cut, and a
    // segment that is silent throughout.
    void silenceAroundAPhraseIsNotDecoded_data()
    {
        QTest::addColumn<double>("silenceBefore");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("20 s of digital silence first") << 20.0 << "please open the window";
        QTest::newRow("only silence") << 5.0 << "";
    }

    void silenceAroundAPhraseIsNotDecoded()
    {
        QFETCH(double, silenceBefore);
        QFETCH(QString, sentence);
        const QString audio = m_dir + QStringLiteral("/padded.wav");
        // The empty sentence doubles as the switch for the row with no speech at all.
        if (sentence.isEmpty()) {
            // With -n sox has no input file and generates silence without end; trim 0 5 cuts five
            // seconds from it.
            QVERIFY(
                tool(QStringLiteral("sox"),
                     {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                      QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                      audio, QStringLiteral("trim"), QStringLiteral("0"), QString::number(silenceBefore)}));
        } else {
            const QString phrase = speech(QStringLiteral("padded-phrase"), sentence);
            QVERIFY(!phrase.isEmpty());
            // pad adds silence at both ends: 20 seconds before the phrase and 2 seconds after it.
            QVERIFY(tool(QStringLiteral("sox"), {phrase, audio, QStringLiteral("pad"),
                                                 QString::number(silenceBefore), QStringLiteral("2")}));
        }
        const QString base = m_dir + QStringLiteral("/padded-out");
        const RunResult result = run(
            {QStringLiteral("-m"), m_model, QStringLiteral("--jsgf"),
             TestServices::sourceDir() + QStringLiteral("/tests/dictation/fixtures/phrases.gram"),
             QStringLiteral("-otxt"), QStringLiteral("--no-timestamps"), QStringLiteral("-of"), base, audio});
        QCOMPARE(result.exitCode, 0);
        // For pure silence this expects a file with a lone newline, so the program must write its
        // output even when it heard nothing.
        QCOMPARE(readText(base + QStringLiteral(".txt")), sentence + u'\n');
    }

    void unreadableAudioFails_data()
    {
        QTest::addColumn<QByteArray>("contents"); // empty: the file does not exist
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << "cannot open the file";
        QTest::newRow("not a WAV file") << QByteArray("this is not audio") << "not a WAV file";
        // The length is given because the text contains zero bytes; without it the array would end
        // after "RIFF" and one more byte. The 16 bytes are 4 for RIFF, 4 for the size and 8 for
        // "WAVEfmt ".
        QTest::newRow("truncated header") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << "no samples";
    }

    void unreadableAudioFails()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, reason);
        const QString audio = m_dir + QStringLiteral("/bad.wav");
        // All rows share this name, so a leftover file would spoil the row where none may exist.
        QFile::remove(audio);
        if (!contents.isEmpty()) {
            QFile file(audio);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const QString base = m_dir + QStringLiteral("/bad-out");
        const RunResult result =
            run({QStringLiteral("-m"), m_model, QStringLiteral("-otxt"), QStringLiteral("--no-timestamps"),
                 QStringLiteral("-of"), base, audio, QStringLiteral("--language"), QStringLiteral("auto")});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(QStringLiteral("error: cannot read audio file '") + audio + u'\''),
                 qPrintable(result.err));
        QVERIFY2(result.err.contains(reason), qPrintable(result.err));
        // A failed run must not leave a text file, which a caller could take for a transcript.
        QVERIFY(!QFile::exists(base + QStringLiteral(".txt")));
    }

    void wrongRateIsRefused()
    {
        const QString raw = m_dir + QStringLiteral("/rate-raw.wav");
        QVERIFY(tool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), raw, QStringLiteral("hello")}));
        // The file comes straight from espeak-ng without the sox step, so it keeps a rate other
        // than 16 kHz, usually 22050 Hz.
        const RunResult result = run({QStringLiteral("-m"), m_model, QStringLiteral("-otxt"), raw});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(QStringLiteral("audio must be 16 kHz")), qPrintable(result.err));
    }

    void argumentProblems_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("no model") << QStringList{"-otxt", "a.wav"} << 2 << "no model file given";
        QTest::newRow("model missing")
            << QStringList{"-m", "/nonexistent/ggml-small.bin", "a.wav"} << 3 << "model file not found";
        // The model "x" is not looked up here: the unknown option is reported with code 2 and not
        // the missing model with code 3, so the arguments are parsed first.
        QTest::newRow("unknown option") << QStringList{"-m", "x", "--frobnicate"} << 2 << "unknown argument";
        QTest::newRow("no audio") << QStringList{"-m", "MODEL"} << 2 << "no audio file given";
    }

    void argumentProblems()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // Puts the real model path into the one row that contains MODEL; the other rows pass
        // through unchanged.
        arguments.replaceInStrings(QStringLiteral("MODEL"), m_model);
        const RunResult result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }

    // A text file given with -f ends in success, whereas unreadableAudioFails() expects code 2 for
    // similar contents given as the audio argument.
    void modelCheckWithATextFileSucceeds()
    {
        const QString test = m_dir + QStringLiteral("/preload_test.txt");
        QFile file(test);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("test");
        // Closed before the run, so that the other process sees the text and not an empty file
        // still waiting in the buffer.
        file.close();
        const RunResult result =
            run({QStringLiteral("-m"), m_model, QStringLiteral("-f"), test, QStringLiteral("--no-timestamps"),
                 QStringLiteral("--language"), QStringLiteral("auto")});
        QCOMPARE(result.exitCode, 0);
    }

    void talvoTranscribesWithTheBuiltInRecogniser()
    {
        BackendFixture fixture(QStringLiteral("talvorecognize-app"));
        // The recogniser path and the model are set before the WhisperManager is created, so its
        // preload finds both.
        fixture.defaults.setValue(QStringLiteral("recognizerPath"), recognizer());
        fixture.installModel();
        const QString audio = speech(QStringLiteral("app"), QStringLiteral("the weather is nice today"));
        QVERIFY(!audio.isEmpty());
        WhisperManager manager;
        QTRY_VERIFY_WITH_TIMEOUT(manager.preloadedModel().has_value(), 30000);
        QVERIFY(manager.isReady());
        // Two levels: the outer optional tells whether the callback has run, the inner Result
        // whether the transcription succeeded.
        std::optional<Result<QString>> outcome;
        manager.transcribe(audio, false, QStringLiteral("english"),
                           [&](const Result<QString>& result) { outcome = result; });
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 30000);
        QVERIFY(outcome->has_value());
        QVERIFY2(!outcome->value().isEmpty(), "no words came out");
    }
};

QTEST_MAIN(TalvoRecognizeTest)
#include "tst_talvorecognize.moc"
