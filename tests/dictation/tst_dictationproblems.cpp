#include "BackendFixture.h"

#include "desktop_notifications/DesktopNotifier.h"
#include "dictation/DictationProblemReporter.h"
#include "dictation/WhisperError.h"
#include "dictation/WhisperManager.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

class RecordingNotifier : public DesktopNotifier
{
public:
    void notify(const QString& title, const QString& message) override
    {
        titles.append(title);
        messages.append(message);
    }
    QStringList titles;
    QStringList messages;
};

} // namespace

// What a dictation start refuses, and how often the desktop hears of each problem.
class DictationProblemsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAreRefusedForTheReasonThatHolds_data()
    {
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("recognizer");
        QTest::addColumn<bool>("checkFails");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("title");
        QTest::newRow("no model") << false << true << false << false << "Speech Model Needed";
        QTest::newRow("no model, no recognizer") << false << false << false << false << "Speech Model Needed";
        QTest::newRow("no recognizer") << true << false << false << false << "No Speech Recognizer";
        QTest::newRow("recognizer fails its check")
            << true << true << true << false << "Speech Recognizer Failed";
        QTest::newRow("ready") << true << true << false << true << "";
    }

    void startsAreRefusedForTheReasonThatHolds()
    {
        QFETCH(bool, model);
        QFETCH(bool, recognizer);
        QFETCH(bool, checkFails);
        QFETCH(bool, allowed);
        QFETCH(QString, title);
        BackendFixture fixture(QStringLiteral("problems-start"));
        if (model)
            fixture.installModel();
        if (checkFails) {
            FakeProgram::Rule fails;
            fails.exitCode = 3;
            fixture.recognizer.setRules({fails});
        }
        WhisperManager whisper;
        QTRY_VERIFY(!whisper.isPreloading());
        RecordingNotifier notifier;
        DictationProblemReporter reporter(whisper, &notifier, [recognizer] {
            return recognizer ? QStringLiteral("/usr/bin/whisper-cli") : QString();
        });
        QSignalSpy raised(&reporter, &DictationProblemReporter::problemRaised);

        QCOMPARE(reporter.mayStartRecording(), allowed);
        QCOMPARE(reporter.mayStartRecording(), allowed);
        QCOMPARE(raised.size(), allowed ? 0 : 2);
        QCOMPARE(notifier.titles, allowed ? QStringList() : QStringList{title});
        // Nothing was recorded: no message speaks of a recording kept.
        for (const QString& message : std::as_const(notifier.messages))
            QVERIFY2(!message.contains(QStringLiteral("recording")), qPrintable(message));
        QCOMPARE(reporter.canDownloadModel(), !model);
    }

    void messagesTellAPersonWhatToDo_data()
    {
        QTest::addColumn<int>("problem");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("no model") << int(DictationProblem::missingSpeechModel)
                                  << QStringList{QStringLiteral("speech model")};
        QTest::newRow("no recognizer")
            << int(DictationProblem::missingRecognizer)
            << QStringList{QStringLiteral("whisper-cli"), QStringLiteral("README")};
        QTest::newRow("service") << int(DictationProblem::speechServiceUnreachable)
                                 << QStringList{QStringLiteral("service"), QStringLiteral("kept"),
                                                QStringLiteral("later start")};
        QTest::newRow("service answered with an error")
            << int(DictationProblem::speechServiceFailed)
            << QStringList{QStringLiteral("service answered with an error"), QStringLiteral("kept"),
                           QStringLiteral("later start")};
        // The phrase is kept: the person hears that these words are not lost.
        QTest::newRow("recognizer failed")
            << int(DictationProblem::recognizerFailed)
            << QStringList{QStringLiteral("recognizer stopped with an error"),
                           QStringLiteral("kept as a recording"), QStringLiteral("later start"),
                           QStringLiteral("speech model"),
                           QStringLiteral("download it again in Settings, Dictation")};
        QTest::newRow("recognizer failed its check")
            << int(DictationProblem::recognizerCheckFailed)
            << QStringList{QStringLiteral("recognizer stopped with an error"), QStringLiteral("cannot start"),
                           QStringLiteral("speech model"),
                           QStringLiteral("download it again in Settings, Dictation")};
        QTest::newRow("recording not written")
            << int(DictationProblem::diskFull)
            << QStringList{QStringLiteral("disk"), QStringLiteral("stopped")};
        QTest::newRow("field did not answer")
            << int(DictationProblem::fieldDidNotAnswer)
            << QStringList{QStringLiteral("Nothing was typed"), QStringLiteral("clipboard"),
                           QStringLiteral("paste")};
        QTest::newRow("field not found")
            << int(DictationProblem::fieldNotFound)
            << QStringList{QStringLiteral("Nothing was typed"), QStringLiteral("could not be found in time"),
                           QStringLiteral("clipboard"), QStringLiteral("paste")};
        QTest::newRow("selected cell")
            << int(DictationProblem::selectedCell)
            << QStringList{QStringLiteral("Nothing was typed"), QStringLiteral("not being edited"),
                           QStringLiteral("clipboard"), QStringLiteral("paste")};
        QTest::newRow("paste not read")
            << int(DictationProblem::pasteNotRead)
            << QStringList{QStringLiteral("Nothing was typed"), QStringLiteral("did not paste"),
                           QStringLiteral("clipboard"), QStringLiteral("ready to paste")};
        QTest::newRow("another window has the keyboard")
            << int(DictationProblem::focusMoved)
            << QStringList{QStringLiteral("Nothing was typed"), QStringLiteral("window you dictated into"),
                           QStringLiteral("clipboard"), QStringLiteral("ready to paste")};
        // The field may have got the copy: the message does not claim that nothing was typed.
        QTest::newRow("copied as the words were pasted")
            << int(DictationProblem::pasteTaken)
            << QStringList{QStringLiteral("Your words were not typed"), QStringLiteral("copy instead"),
                           QStringLiteral("stays on the clipboard")};
    }

    // A person who installed only the program can act on every message: no command of the source tree.
    void messagesTellAPersonWhatToDo()
    {
        QFETCH(int, problem);
        QFETCH(QStringList, named);
        const QString message = dictationProblemMessage(DictationProblem(problem));
        QVERIFY2(!message.contains(QStringLiteral("scripts/")), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral(" build ")), qPrintable(message));
        for (const QString& word : named)
            QVERIFY2(message.contains(word), qPrintable(message));
        QVERIFY(!dictationProblemTitle(DictationProblem(problem)).isEmpty());
    }

    void eachCauseIsNotifiedOnceUntilTheModelIsReadyAgain()
    {
        BackendFixture fixture(QStringLiteral("problems-once"));
        fixture.installModel();
        WhisperManager whisper;
        QTRY_VERIFY(whisper.isReady());
        RecordingNotifier notifier;
        DictationProblemReporter reporter(whisper, &notifier, {});

        reporter.reportSpeechServiceUnreachable();
        reporter.reportSpeechServiceUnreachable();
        reporter.reportRecognizerFailure(
            Error{QStringLiteral("WhisperManager"), 3, QStringLiteral("exit 3")});
        reporter.reportRecognizerFailure(
            Error{QStringLiteral("WhisperManager"), 3, QStringLiteral("exit 3")});
        QCOMPARE(notifier.titles, (QStringList{QStringLiteral("Speech Service Unavailable"),
                                               QStringLiteral("Transcription Failed")}));
        QCOMPARE(reporter.currentProblem(), DictationProblem::recognizerFailed);

        // The model is switched off and on again: the slate is clean, and the next failure is told again.
        whisper.disableLocalModel();
        QVERIFY(!whisper.isReady());
        whisper.enableLocalModel();
        QTRY_VERIFY(whisper.isReady());
        QVERIFY(!reporter.currentProblem().has_value());
        reporter.reportSpeechServiceUnreachable();
        QCOMPARE(notifier.titles.size(), 3);

        // A recording that cannot be written: one notification, however often it is told, and a phrase whose
        // transcript finds no room on the same disk is the same reason, not a failed recogniser.
        QSignalSpy raised(&reporter, &DictationProblemReporter::problemRaised);
        reporter.reportDiskFull();
        reporter.reportDiskFull();
        reporter.reportRecognizerFailure(makeWhisperError(WhisperError::noRoom));
        QCOMPARE(notifier.titles.size(), 4);
        QCOMPARE(notifier.titles.last(), QStringLiteral("Recording Stopped"));
        QCOMPARE(reporter.currentProblem(), DictationProblem::diskFull);
        QCOMPARE(raised.size(), 1);
        // A later recording that meets the full disk only in the recogniser's output is told why.
        QVERIFY(reporter.mayStartRecording());
        reporter.reportRecognizerFailure(makeWhisperError(WhisperError::noRoom));
        QCOMPARE(raised.size(), 2);
        QCOMPARE(raised.last().first().value<DictationProblem>(), DictationProblem::diskFull);
        QCOMPARE(reporter.currentProblem(), DictationProblem::diskFull);
    }

    // A phrase that was not transcribed is said to be kept as a recording only while each such phrase of the
    // dictation was: one that could not be kept turns the message, shown already or raised after it, into
    // the truth, on the panel and on the desktop; the next dictation starts with its phrases kept.
    void aPhraseNotKeptIsToldAsLost_data()
    {
        QTest::addColumn<int>("problem");
        QTest::addColumn<bool>("lostFirst");
        QTest::newRow("recognizer, lost before the message")
            << int(DictationProblem::recognizerFailed) << true;
        QTest::newRow("recognizer, lost after the message")
            << int(DictationProblem::recognizerFailed) << false;
        // The service's message comes before its phrase is moved.
        QTest::newRow("service unreachable") << int(DictationProblem::speechServiceUnreachable) << false;
        QTest::newRow("service error") << int(DictationProblem::speechServiceFailed) << false;
    }
    void aPhraseNotKeptIsToldAsLost()
    {
        QFETCH(int, problem);
        QFETCH(bool, lostFirst);
        BackendFixture fixture(QStringLiteral("problems-lost"));
        fixture.installModel();
        WhisperManager whisper;
        QTRY_VERIFY(whisper.isReady());
        RecordingNotifier notifier;
        DictationProblemReporter reporter(whisper, &notifier, {});
        QSignalSpy changed(&reporter, &DictationProblemReporter::currentProblemChanged);
        const auto raise = [&] {
            switch (DictationProblem(problem)) {
            case DictationProblem::recognizerFailed:
                reporter.reportRecognizerFailure(
                    Error{QStringLiteral("WhisperManager"), 3, QStringLiteral("exit 3")});
                break;
            case DictationProblem::speechServiceUnreachable:
                reporter.reportSpeechServiceUnreachable();
                break;
            default:
                reporter.reportSpeechServiceFailed();
            }
        };
        QVERIFY(reporter.mayStartRecording());
        if (lostFirst)
            reporter.reportFailedPhraseLost();
        raise();
        if (!lostFirst) {
            QVERIFY(reporter.currentMessage().contains(QStringLiteral("kept as a recording")));
            reporter.reportFailedPhraseLost();
            QCOMPARE(changed.size(), 2);
        }
        for (const QString& told : {reporter.currentMessage(), notifier.messages.last()}) {
            QVERIFY2(told.contains(QStringLiteral("some")) && told.contains(QStringLiteral("lost")),
                     qPrintable(told));
            QVERIFY2(!told.contains(QStringLiteral("kept as a recording")), qPrintable(told));
        }
        // A later phrase lost says nothing new.
        reporter.reportFailedPhraseLost();
        QCOMPARE(notifier.messages.size(), lostFirst ? 1 : 2);

        QVERIFY(reporter.mayStartRecording());
        raise();
        QVERIFY2(reporter.currentMessage().contains(QStringLiteral("kept as a recording")),
                 qPrintable(reporter.currentMessage()));
    }

    // Words kept for pasting are shown on the panel, never sent to the desktop's notifications.
    void keptWordsAreShownOnThePanelOnly()
    {
        BackendFixture fixture(QStringLiteral("problems-kept"));
        fixture.installModel();
        WhisperManager whisper;
        RecordingNotifier notifier;
        DictationProblemReporter reporter(whisper, &notifier, {});
        QSignalSpy raised(&reporter, &DictationProblemReporter::problemRaised);
        reporter.reportFieldDidNotAnswer(QStringLiteral("my secret plan"));
        QCOMPARE(raised.size(), 1);
        QVERIFY(reporter.currentMessage().contains(QStringLiteral("my secret plan")));
        QCOMPARE(notifier.messages.size(), 1);
        QVERIFY(!notifier.messages.first().contains(QStringLiteral("secret")));
    }

    // A second phrase kept for the same reason joins the words on the clipboard: the panel, told of the
    // change, shows them all, not only the first.
    void eachKeptPhraseReachesThePanel()
    {
        BackendFixture fixture(QStringLiteral("problems-kept-each"));
        fixture.installModel();
        WhisperManager whisper;
        RecordingNotifier notifier;
        DictationProblemReporter reporter(whisper, &notifier, {});
        QSignalSpy changed(&reporter, &DictationProblemReporter::currentProblemChanged);
        reporter.reportFocusMoved(QStringLiteral("Call the garden center"));
        reporter.reportFocusMoved(QStringLiteral("Call the garden center feed the hungry cat"));
        QCOMPARE(changed.size(), 2);
        QVERIFY(reporter.currentMessage().contains(QStringLiteral("feed the hungry cat")));
        // Told once to the desktop, with no words.
        QCOMPARE(notifier.messages.size(), 1);
    }

    // Kept words are written to the disk as they are kept: the panel's message with the words says where,
    // and so does the first notification of its kind (with no words); a write that failed is shown as such,
    // and the panel is told of it even with no new words.
    void keptWordsSayWhereTheyAreSaved()
    {
        BackendFixture fixture(QStringLiteral("problems-kept-where"));
        fixture.installModel();
        WhisperManager whisper;
        RecordingNotifier notifier;
        DictationProblemReporter reporter(whisper, &notifier, {});
        QSignalSpy changed(&reporter, &DictationProblemReporter::currentProblemChanged);
        const QString file = fixture.root + QStringLiteral("/Dictation not typed/run/Phrases heard.txt");
        reporter.keptWordsWritten(file, QString());
        reporter.reportPasteNotRead(QStringLiteral("Call the garden center"));
        QVERIFY2(reporter.currentMessage().contains(file), qPrintable(reporter.currentMessage()));
        QVERIFY(reporter.currentMessage().contains(QStringLiteral("Call the garden center")));
        QCOMPARE(notifier.messages.size(), 1);
        QVERIFY2(notifier.messages.first().contains(file), qPrintable(notifier.messages.first()));
        QVERIFY(!notifier.messages.first().contains(QStringLiteral("garden")));

        reporter.keptWordsWritten(file, QStringLiteral("No space left on device"));
        QCOMPARE(changed.size(), 2);
        QVERIFY2(reporter.currentMessage().contains(QStringLiteral("could not be saved")),
                 qPrintable(reporter.currentMessage()));
        QVERIFY(reporter.currentMessage().contains(QStringLiteral("No space left on device")));
        QVERIFY(!reporter.currentMessage().contains(file));

        // A problem that keeps no words says nothing of them.
        reporter.reportSpeechServiceUnreachable();
        QVERIFY(!reporter.currentMessage().contains(QStringLiteral("saved on the disk")));
    }
};

QTEST_MAIN(DictationProblemsTest)
#include "tst_dictationproblems.moc"
