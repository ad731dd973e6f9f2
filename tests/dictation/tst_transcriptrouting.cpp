/*
 * Checks how a transcription result handler passes one transcript on to speed metrics, meeting
 * notes and text insertion. The three recording receivers write into one shared journal, so a test
 * can compare the order across receivers as well as what each one got. Time comes from a manual
 * scheduler that stands still until advanced, which makes ages and timestamps exact. Settings,
 * scheduler, receivers and handler are built anew before a test, and the handler is taken down
 * first afterwards because it holds plain pointers to the receivers.
 */
#include "RecordingReceivers.h"

#include "LogCapture.h"
#include "TestServices.h"
#include "defaults/UserDefaults.h"
#include "dictation/TranscriptionResultHandler.h"
#include "scheduler/ManualScheduler.h"

#include <QThread>
#include <QtTest>

#include <memory>

class TranscriptRoutingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;
    std::unique_ptr<UserDefaults> m_defaults;
    ReceiverJournal m_journal;
    std::unique_ptr<RecordingInserter> m_inserter;
    std::unique_ptr<RecordingMeetingNotes> m_meetingNotes;
    std::unique_ptr<RecordingSpeedMetrics> m_speed;
    std::unique_ptr<TranscriptionResultHandler> m_handler;

    QDateTime secondsAgo(double seconds) const
    {
        // Whole milliseconds before the scheduler's current time, not the wall clock: 0.3 becomes
        // 300 ms.
        return m_scheduler->now().addMSecs(-qint64(seconds * 1000));
    }

private Q_SLOTS:
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        // Installed before the handler is built, so that the handler finds this clock and not a
        // real one.
        Scheduler::setShared(m_scheduler.get());
        const QString dir = TestServices::scratchDir(QStringLiteral("transcriptrouting"));
        m_defaults = std::make_unique<UserDefaults>(dir + QStringLiteral("/defaults.conf"));
        m_defaults->clear();
        UserDefaults::setShared(m_defaults.get());
        // Emptied in place, because the receivers made below write into this very object.
        m_journal = {};
        m_inserter = std::make_unique<RecordingInserter>(m_journal);
        m_meetingNotes = std::make_unique<RecordingMeetingNotes>(m_journal);
        m_speed = std::make_unique<RecordingSpeedMetrics>(m_journal);
        m_handler = std::make_unique<TranscriptionResultHandler>();
        m_handler->setTextInsertion(m_inserter.get());
        m_handler->setSpeedMetrics(m_speed.get());
        m_handler->setMeetingNoteManager(m_meetingNotes.get());
    }

    void cleanup()
    {
        // Has to go before the next init replaces the receivers, or the old handler would be left
        // with pointers to deleted objects.
        m_handler.reset();
        UserDefaults::setShared(nullptr);
        Scheduler::setShared(nullptr);
    }

    void finalTranscriptReachesAllThreeInOrder()
    {
        const QDateTime stamp = secondsAgo(2.0);
        m_handler->processTranscription(QStringLiteral("a b c d e"), stamp, false);
        // Five words give speed(5). The notes get the text before the insertion does.
        QCOMPARE(m_journal.entries,
                 (QStringList{"speed(5)", "meeting(a b c d e)", "insert(a b c d e,final)"}));
        QCOMPARE(m_speed->sessions.size(), 1);
        QCOMPARE(m_speed->sessions.first().first, 2.0);
        QCOMPARE(m_meetingNotes->received.first().second, stamp);
        // The session starts at the transcript's own timestamp, not at the time of the call.
        QCOMPARE(m_handler->currentSessionStartTime(), std::optional<QDateTime>(stamp));
    }

    void speakingSpeed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("age");
        QTest::addColumn<QVariant>("speakingDuration");
        QTest::addColumn<QVariant>("recorded"); // duration recorded, or invalid when none
        QTest::addColumn<int>("words");

        // The lower bound is inclusive: 0.3 s is recorded, 0.1 s is not.
        QTest::newRow("too recent") << "a b c" << 0.1 << QVariant() << QVariant() << 3;
        QTest::newRow("exactly 0.3 s") << "a b c" << 0.3 << QVariant() << QVariant(0.3) << 3;
        // Zero words leave no speed to record, even though two seconds would be long enough.
        QTest::newRow("only spaces") << "   " << 2.0 << QVariant() << QVariant() << 0;
        // The empty piece between two neighbouring spaces is not a word. In the next row only a
        // space separates words, so a tab leaves one.
        QTest::newRow("double space counts two") << "a  b" << 2.0 << QVariant() << QVariant(2.0) << 2;
        QTest::newRow("tab does not split") << "a\tb" << 2.0 << QVariant() << QVariant(2.0) << 1;
        // A given audio length replaces the age of the timestamp: 1.5 is recorded, not 7.0. The
        // row after shows that the lower bound then applies to the audio length, so 0.1 records
        // nothing despite an age of 7 s.
        QTest::newRow("audio length wins over age")
            << "one two three" << 7.0 << QVariant(1.5) << QVariant(1.5) << 3;
        QTest::newRow("short audio records nothing") << "one" << 7.0 << QVariant(0.1) << QVariant() << 1;
    }

    void speakingSpeed()
    {
        QFETCH(QString, text);
        QFETCH(double, age);
        QFETCH(QVariant, speakingDuration);
        QFETCH(QVariant, recorded);
        QFETCH(int, words);
        // Checked directly as well, since rows that record no session would otherwise not show
        // their count.
        QCOMPARE(TranscriptionResultHandler::wordCount(text), words);
        const std::optional<double> duration =
            speakingDuration.isValid() ? std::optional<double>(speakingDuration.toDouble()) : std::nullopt;
        m_handler->processTranscription(text, secondsAgo(age), false, duration);
        if (recorded.isValid()) {
            QCOMPARE(m_speed->sessions.size(), 1);
            QCOMPARE(m_speed->sessions.first().first, recorded.toDouble());
            QCOMPARE(m_speed->sessions.first().second, words);
        } else {
            QVERIFY(m_speed->sessions.isEmpty());
        }
        // Delivered and inserted whatever the speed.
        QCOMPARE(m_meetingNotes->received.size(), 1);
        // The text arrives unchanged, so the row of three spaces inserts three spaces.
        QCOMPARE(m_inserter->inserted, QStringList{text});
    }

    void meetingModeSkipsInsertion()
    {
        LogCapture log;
        m_handler->setMeetingMode(true);
        m_handler->processTranscription(QStringLiteral("minutes"), secondsAgo(1), false);
        // Meeting mode still counts the speed; it only drops the insertion step.
        QCOMPARE(m_journal.entries, (QStringList{"speed(1)", "meeting(minutes)"}));
        QVERIFY(log.contains(QStringLiteral(
            "📝 TranscriptionResultHandler: In meeting mode, skipping text insertion into text field")));
    }

    void meetingModeWithoutManagerDropsTheText()
    {
        LogCapture log;
        m_handler->setMeetingNoteManager(nullptr);
        // The warning comes on entering the mode, before there is a transcript to lose.
        m_handler->setMeetingMode(true);
        QVERIFY(log.contains(QStringLiteral(
            "⚠️ TranscriptionResultHandler: NO MEETING NOTE MANAGER when entering meeting mode!")));
        m_handler->processTranscription(QStringLiteral("lost"), secondsAgo(1), false);
        // A missing manager does not make the handler fall back to inserting the text.
        QVERIFY(m_inserter->inserted.isEmpty());
        QVERIFY(log.contains(QStringLiteral("⚠️ CRITICAL ERROR: TranscriptionResultHandler: "
                                            "MeetingNoteManager is nil in meeting mode!")));
    }

    void withoutTimestampOnlyInsertion()
    {
        // Without a timestamp there is neither an age for the speed nor a time for a note, so both
        // steps are left out and no session starts.
        m_handler->processTranscription(QStringLiteral("hello"), std::nullopt, false);
        QCOMPARE(m_journal.entries, QStringList{"insert(hello,final)"});
        QVERIFY(!m_handler->currentSessionStartTime());
    }

    void localInterimTextNeitherCountsNorReachesMeetingNotes()
    {
        m_defaults->setValue(QStringLiteral("useLocalWhisperModel"), true);
        m_handler->processTranscription(QStringLiteral("inter im"), secondsAgo(2), true);
        QCOMPARE(m_journal.entries, QStringList{"insert(inter im,temporary)"});
        // Interim text still opens the session, although it is neither counted nor noted.
        QVERIFY(m_handler->currentSessionStartTime());
    }

    void silenceResetsOnlyAfterARoutedTranscript()
    {
        // No transcript has been routed yet, so there is nothing to reset. Of the two calls
        // further down the first resets and the second finds the session already closed, which
        // makes one reset in total.
        m_handler->endSession();
        QCOMPARE(m_inserter->resets, 0);
        m_handler->processTranscription(QStringLiteral("one"), secondsAgo(1), false);
        m_handler->endSession();
        m_handler->endSession();
        QCOMPARE(m_inserter->resets, 1);
        QVERIFY(!m_handler->currentSessionStartTime());
    }

    // A meeting's segments leave the text insertion alone; a dictated one ends its speaking session.
    void theEndOfASegmentsSessionResetsOnlyADictation()
    {
        // The segment's own origin decides here: it is a meeting's, so nothing is reset although
        // meeting mode is off.
        m_handler->endSessionOfSegment(RecordingOrigin{1, true});
        m_handler->setMeetingMode(true);
        // Without an origin the handler's current mode decides, and that is now meeting mode.
        m_handler->endSessionOfSegment(std::nullopt);
        QCOMPARE(m_inserter->resets, 0);
        // The origin wins over the mode again: a dictated segment resets even while meeting mode
        // is on.
        m_handler->endSessionOfSegment(RecordingOrigin{2, false});
        QCOMPARE(m_inserter->resets, 1);
    }

    void accumulatedTextInMeetingModeGoesToMeetingNotesAndResets()
    {
        m_handler->setMeetingMode(true);
        m_handler->processAccumulatedText(QStringLiteral("rest"));
        QCOMPARE(m_journal.entries, (QStringList{"meeting(rest)", "reset"}));
        // Accumulated text carries no timestamp, so the note is stamped with the current scheduler
        // time.
        QCOMPARE(m_meetingNotes->received.first().second, m_scheduler->now());
    }

    void accumulatedTextOutsideMeetingModeIsInsertedFirst()
    {
        m_handler->processAccumulatedText(QStringLiteral("rest"));
        // The insertion precedes the note here, the reverse of the order for an ordinary final
        // transcript.
        QCOMPARE(m_journal.entries, (QStringList{"insert(rest,final)", "meeting(rest)", "reset"}));
    }

    void settingTheManagerSendsNoTestMessage()
    {
        m_handler->setMeetingNoteManager(m_meetingNotes.get());
        // Gives a delayed message five seconds of scheduler time in which to show up.
        m_scheduler->advance(5);
        QVERIFY(m_meetingNotes->received.isEmpty());
    }

    void transcriptsAreLoggedOnlyWhenVerbose()
    {
        LogCapture log;
        m_handler->processTranscription(QStringLiteral("secret words"), secondsAgo(1), false);
        QVERIFY(!log.contains(QStringLiteral("secret words")));
        // Takes effect on the handler that already exists, so the setting is not fixed at
        // construction.
        m_defaults->setValue(QStringLiteral("verboseLogging"), true);
        m_handler->processTranscription(QStringLiteral("secret words"), secondsAgo(1), false);
        QVERIFY(log.contains(
            QStringLiteral("🔤 TranscriptionResultHandler: Processing final text: \"secret words\"")));
    }

    void callsFromOtherThreadsKeepTheirOrder()
    {
        QThread worker;
        QObject* context = new QObject;
        // A functor invoked on this object runs in the object's thread, which is what makes the
        // calls below come from the worker.
        context->moveToThread(&worker);
        worker.start();
        // Holds the main thread until the 20 calls have returned, so none of them may wait for the
        // main thread.
        QMetaObject::invokeMethod(
            context,
            [this] {
                for (int i = 0; i < 20; ++i)
                    m_handler->processTranscription(QString::number(i), std::nullopt, false);
            },
            Qt::BlockingQueuedConnection);
        // Runs the main event loop, so that insertions handed over from the worker can still
        // arrive.
        QTRY_COMPARE(m_inserter->inserted.size(), 20);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(m_inserter->inserted.at(i), QString::number(i));
        // Posted before quit, so the object is deleted in its own thread. The wait is needed
        // because a QThread must not be destroyed while it runs.
        context->deleteLater();
        worker.quit();
        worker.wait();
    }
};

QTEST_MAIN(TranscriptRoutingTest)
#include "tst_transcriptrouting.moc"
