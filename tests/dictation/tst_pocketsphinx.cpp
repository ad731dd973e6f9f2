/*
 * Checks that a live speech decoder hears synthesised phrases, tells their ends, and reports a
 * model it cannot find. Each audio test joins spoken phrases and silences into one buffer and
 * works out from it where sound begins and ends. Most then put a recogniser between a capture
 * source and the decoder, on a virtual clock they share through Scheduler::setShared, and compare
 * the callbacks with those positions. Positions are byte counts divided by 32000, so a block of
 * 3200 bytes lasts 0.1 s. Results reach the test only after it has waited for the decoder and then
 * delivered the posted events, in that order.
 */
#include "SpeechFixture.h"
#include "TestServices.h"

#include "audio/FileCaptureSource.h"
#include "dictation/SpeechRecognizer.h"
#include "scheduler/ManualScheduler.h"
#include "speech/PocketSphinxDecoder.h"

#include <QtTest>

// The real PocketSphinx decoder on espeak-ng speech, with audio fed at the pace of virtual time: every
// 0.1 s block is decoded before the clock moves on, so the timings are those of a live microphone.
class PocketSphinxTest : public QObject
{
    Q_OBJECT

    QString m_work;

private Q_SLOTS:
    // QtTest runs this once before the first test, so m_work is filled by the time a test
    // synthesises speech into it.
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(SpeechFixture::toolsAvailable(), "espeak-ng and sox");
        TALVO_REQUIRE_SERVICE(PocketSphinxDecoder::isInstalled(), "the PocketSphinx English model");
        m_work = TestServices::scratchDir(QStringLiteral("pocketsphinx"));
    }

    // QtTest runs the test of the same name once for each row here. Tokens in angle brackets,
    // square brackets or double plus signs must vanish, so a hypothesis made only of them gives an
    // empty list.
    void wordsAreCleanedOfMarkersAndFillers_data()
    {
        QTest::addColumn<QString>("hypothesis");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("plain") << "hello world" << QStringList{"hello", "world"};
        QTest::newRow("markers") << "<s> <sil> hello </s>" << QStringList{"hello"};
        QTest::newRow("fillers only") << "[NOISE] ++BREATH++ <sil>" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void wordsAreCleanedOfMarkersAndFillers()
    {
        QFETCH(QString, hypothesis);
        QFETCH(QStringList, words);
        QCOMPARE(SpeechDecoder::wordsOf(hypothesis), words);
    }

    void onePhraseGivesOneOnsetAndOneSilence()
    {
        const auto speech = SpeechFixture::speak(QStringLiteral("hello world"), m_work);
        // The message reads error() only when synthesis failed, since there is no error to read
        // after a success.
        QVERIFY2(speech, speech ? "" : qPrintable(speech.error().message));
        // The closing 3 s leave room for the recogniser's wait of about 1.5 s after the last word;
        // with a shorter tail the audio could run out before the silence is told.
        const QByteArray pcm = SpeechFixture::silence(0.5) + *speech + SpeechFixture::silence(3.0);
        const double speechEnd = SpeechFixture::lastSoundAt(pcm);

        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        PocketSphinxDecoder* decoder = nullptr;
        // The recogniser owns the decoder it gets from this factory. The raw pointer is kept
        // beside it so that the loop can wait for the decoder, and it is valid only while the
        // recogniser holds that decoder.
        SpeechRecognizer recognizer([&decoder] {
            auto made = std::make_unique<PocketSphinxDecoder>();
            decoder = made.get();
            return std::unique_ptr<SpeechDecoder>(std::move(made));
        });
        QList<double> onsets;
        QList<double> silences;
        recognizer.onSpeechDetected = [&] {
            onsets << scheduler.uptime();
        };
        recognizer.onSilenceDetected = [&](double) {
            silences << scheduler.uptime();
        };
        FileCaptureSource microphone(pcm, 0.0);
        QVERIFY(microphone.start());
        recognizer.startListening(&microphone);
        const double total = double(pcm.size()) / 32000.0;
        // Waiting before delivering matters: the callbacks stamp their times from the virtual
        // clock, so a result left over until after the next advance would be stamped a block, 0.1
        // s, too late.
        while (scheduler.uptime() < total) {
            scheduler.advance(FileCaptureSource::blockSeconds);
            decoder->waitUntilIdle();
            QCoreApplication::sendPostedEvents();
        }
        recognizer.stopListening();
        // The shared scheduler is a local of this test, and a failed check returns at once, so the
        // global pointer is cleared before the checks below.
        Scheduler::setShared(nullptr);

        QCOMPARE(onsets.size(), 1);
        // The phrase's audio starts at 0.5 s, so the lower bound allows a single block of slack,
        // and the upper one demands that speech is noticed while it is still being spoken.
        QVERIFY2(onsets.first() > 0.4 && onsets.first() < speechEnd,
                 qPrintable(QString::number(onsets.first())));
        QCOMPARE(silences.size(), 1);
        const double gap = silences.first() - speechEnd;
        qInfo("speech ends at %.2f s, onset at %.2f s, silence %.2f s after the speech", speechEnd,
              onsets.first(), gap);
        // The wait counts from the last word the decoder named, not from the last sound, so the
        // gap is a range around 1.5 s. If speech ends at 1.6 s, the silence must be told between
        // 3.0 s and 3.6 s.
        QVERIFY2(gap >= 1.4 && gap <= 2.0,
                 qPrintable(QStringLiteral("silence %1 s after the speech").arg(gap)));
        QVERIFY(decoder->decodedSeconds() > total - 0.5);
    }

    // Decoding runs behind the microphone on a busy machine: the silence after a phrase is judged while the
    // next phrase is already queued to the decoder. That phrase is still heard.
    void aPhraseQueuedBeforeTheLastOneEndedIsHeard()
    {
        const auto first = SpeechFixture::speak(QStringLiteral("hello world"), m_work);
        QVERIFY2(first, first ? "" : qPrintable(first.error().message));
        const auto second = SpeechFixture::speak(QStringLiteral("goodbye"), m_work);
        QVERIFY2(second, second ? "" : qPrintable(second.error().message));

        PocketSphinxDecoder decoder;
        QList<QStringList> heard;
        // Giving this as context makes the slot run in the test's own thread, so heard needs no
        // lock. Results without words are dropped, which lets a non-empty list mean that something
        // was recognised.
        connect(&decoder, &SpeechDecoder::partialResult, this, [&](const QStringList& words) {
            if (!words.isEmpty())
                heard << words;
        });
        const auto feed = [&](const QByteArray& pcm) {
            for (qsizetype at = 0; at < pcm.size(); at += 3200)
                decoder.feed(pcm.mid(at, 3200));
        };
        const auto drain = [&] {
            decoder.waitUntilIdle();
            QCoreApplication::sendPostedEvents();
        };
        decoder.start();
        feed(SpeechFixture::silence(0.5) + *first + SpeechFixture::silence(1.0));
        drain();
        QVERIFY(!heard.isEmpty());
        // The first phrase has been fully decoded and delivered by now, so whatever is in the list
        // after this point comes from the second one.
        heard.clear();

        feed(SpeechFixture::silence(0.5) + *second + SpeechFixture::silence(1.0));
        // There is no drain between feeding and restarting, so the restart can overtake blocks
        // that are still queued. It must begin a new utterance without throwing those blocks away.
        decoder.restartUtterance();
        drain();
        QVERIFY(!heard.isEmpty());
        decoder.stop();
    }

    // Decoding runs behind the clock, as on a busy machine: blocks reach the decoder while no time passes,
    // a few at a time or all of them before it has decoded any. It finds both phrases and both pauses in the
    // audio it decodes, and each cut falls in its pause, not where the microphone is.
    void aDecoderCatchingUpFindsEachPhraseAndPause_data()
    {
        QTest::addColumn<int>("blocksBetweenWaits");
        QTest::newRow("a little behind") << 3;
        // A thousand blocks are 100 s, so for any shorter recording the wait inside the loop is
        // never reached and the decoder is first waited for after the last block.
        QTest::newRow("all of it behind") << 1000;
    }

    void aDecoderCatchingUpFindsEachPhraseAndPause()
    {
        QFETCH(int, blocksBetweenWaits);
        const auto first =
            SpeechFixture::speak(QStringLiteral("hello world, this is the first sentence"), m_work);
        QVERIFY2(first, first ? "" : qPrintable(first.error().message));
        const auto second = SpeechFixture::speak(QStringLiteral("and here comes the second one"), m_work);
        QVERIFY2(second, second ? "" : qPrintable(second.error().message));
        const QByteArray head = SpeechFixture::silence(0.5) + *first;
        const QByteArray pcm = head + SpeechFixture::silence(2.0) + *second + SpeechFixture::silence(2.0);
        const double firstEnd = SpeechFixture::lastSoundAt(head);
        // firstSoundAt counts from the start of the second phrase's own audio, so the head and the
        // pause are added. A head of 3.0 s and a first sound at 0.1 s give 5.1 s.
        const double secondStart = double(head.size()) / 32000.0 + 2.0 + SpeechFixture::firstSoundAt(*second);

        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        PocketSphinxDecoder* decoder = nullptr;
        SpeechRecognizer recognizer([&decoder] {
            auto made = std::make_unique<PocketSphinxDecoder>();
            decoder = made.get();
            return std::unique_ptr<SpeechDecoder>(std::move(made));
        });
        QList<bool> speech;
        QList<double> cuts;
        recognizer.onSpeechDetected = [&] {
            speech << true;
        };
        recognizer.onSilenceDetected = [&](double unheard) {
            speech << false;
            // Subtracting the audio not yet heard turns the callback's moment into a position in
            // the recording: with 6.0 s fed and 3.5 s unheard, the cut lies at 2.5 s.
            cuts << decoder->fedSeconds() - unheard;
        };
        FileCaptureSource microphone(pcm, 0.0);
        QVERIFY(microphone.start());
        recognizer.startListening(&microphone);
        for (qsizetype at = 0; at < pcm.size(); at += 3200) {
            // Blocks are emitted by hand and the virtual clock is never advanced, so a phrase can
            // end here only through the audio that was decoded, not through time passing.
            Q_EMIT microphone.audio(pcm.mid(at, 3200));
            if ((at / 3200) % blocksBetweenWaits == blocksBetweenWaits - 1) {
                decoder->waitUntilIdle();
                QCoreApplication::sendPostedEvents();
            }
        }
        decoder->waitUntilIdle();
        QCoreApplication::sendPostedEvents();
        recognizer.stopListening();
        Scheduler::setShared(nullptr);

        // Each block must have been counted exactly once, and the next check requires that none is
        // still waiting.
        QCOMPARE(decoder->fedSeconds(), double(pcm.size()) / 32000.0);
        QCOMPARE(decoder->reachedSeconds(), decoder->fedSeconds());
        // The strict alternation rules out merged phrases, a phrase split in two and a silence
        // without speech. It also guarantees that cuts has a first element for the check below.
        QCOMPARE(speech, (QList<bool>{true, false, true, false}));
        QVERIFY2(cuts.first() > firstEnd && cuts.first() < secondStart,
                 qPrintable(QStringLiteral("cut at %1 s, pause from %2 s to %3 s")
                                .arg(cuts.first())
                                .arg(firstEnd)
                                .arg(secondStart)));
    }

    // Phrases with pauses a little shorter than the silence wait: the recogniser names a phrase's first word
    // some tenths of a second into it, so the silence is told while the next phrase has begun. The cut still
    // falls in the pause before it, never inside a word, whether decoding keeps up or runs behind.
    void eachCutFallsInThePauseBeforeTheNextPhrase_data()
    {
        QTest::addColumn<double>("pause");
        QTest::addColumn<int>("blocksBetweenWaits");
        for (const double pause : {1.3, 1.4, 1.5}) {
            QTest::addRow("%.1f s pauses, decoding keeps up", pause) << pause << 1;
            QTest::addRow("%.1f s pauses, decoding a little behind", pause) << pause << 4;
            QTest::addRow("%.1f s pauses, decoding far behind", pause) << pause << 1000;
        }
    }

    void eachCutFallsInThePauseBeforeTheNextPhrase()
    {
        QFETCH(double, pause);
        QFETCH(int, blocksBetweenWaits);
        QByteArray pcm = SpeechFixture::silence(0.5);
        QList<std::pair<double, double>> phrases; // where each phrase's sound begins and ends
        for (const QString& text :
             {QStringLiteral("please turn off the light"), QStringLiteral("water the plants in the garden"),
              QStringLiteral("paint the fence before it rains"), QStringLiteral("turn the music down")}) {
            const auto speech = SpeechFixture::speak(text, m_work);
            QVERIFY2(speech, speech ? "" : qPrintable(speech.error().message));
            // Taken before the phrase is appended, so it is the phrase's offset in the whole
            // recording. At 0.5 s, sound from 0.1 s to 1.8 s within the phrase is stored as 0.6 to
            // 2.3.
            const double at = double(pcm.size()) / 32000.0;
            phrases.append(
                {at + SpeechFixture::firstSoundAt(*speech), at + SpeechFixture::lastSoundAt(*speech)});
            pcm += *speech + SpeechFixture::silence(pause);
        }
        // With the last phrase's own pause this leaves at least 3.3 s of quiet, enough for the
        // silence after it to be told.
        pcm += SpeechFixture::silence(2.0);

        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        PocketSphinxDecoder* decoder = nullptr;
        SpeechRecognizer recognizer([&decoder] {
            auto made = std::make_unique<PocketSphinxDecoder>();
            decoder = made.get();
            return std::unique_ptr<SpeechDecoder>(std::move(made));
        });
        QList<double> cuts;
        recognizer.onSilenceDetected = [&](double unheard) {
            cuts << decoder->fedSeconds() - unheard;
        };
        FileCaptureSource microphone(pcm, 0.0);
        QVERIFY(microphone.start());
        recognizer.startListening(&microphone);
        const double total = double(pcm.size()) / 32000.0;
        // Counting from 1 makes a value of 1 wait after every block and a value of 4 after blocks
        // 4, 8 and so on, which is every 0.4 s. Unlike the previous test, the clock moves on even
        // while the decoder lags.
        for (int block = 1; scheduler.uptime() < total; ++block) {
            scheduler.advance(FileCaptureSource::blockSeconds);
            if (block % blocksBetweenWaits == 0) {
                decoder->waitUntilIdle();
                QCoreApplication::sendPostedEvents();
            }
        }
        decoder->waitUntilIdle();
        QCoreApplication::sendPostedEvents();
        recognizer.stopListening();
        Scheduler::setShared(nullptr);

        // Without a cut the loop below would pass having checked nothing. The number of cuts is
        // left open; only their places are judged.
        QVERIFY(!cuts.isEmpty());
        // A first word's soft beginning comes before its loud part: the next file starts well before it.
        const double margin = 0.2;
        qInfo("cuts at %s s", qPrintable([&] {
                  QStringList at;
                  for (const double cut : std::as_const(cuts))
                      at << QString::number(cut, 'f', 2);
                  return at.join(u", ");
              }()));
        for (const double cut : std::as_const(cuts)) {
            // The range stops one short of the end because the predicate reads the following
            // phrase, which it finds by address: the parameter must stay a reference into the
            // list, not a copy. If one phrase ends at 2.3 s and the next begins at 3.7 s, a cut
            // must lie between 2.3 s and 3.5 s. After the last phrase any later cut will do, and
            // one before the first phrase fails.
            const bool inAPause = std::any_of(phrases.cbegin(), phrases.cend() - 1,
                                              [&](const auto& phrase) {
                                                  const auto next = *(&phrase + 1);
                                                  return cut > phrase.second && cut < next.first - margin;
                                              }) ||
                                  cut > phrases.last().second;
            QVERIFY2(inAPause, qPrintable(QStringLiteral("cut at %1 s; phrases at %2").arg(cut).arg([&] {
                         QStringList at;
                         for (const auto& [begin, end] : std::as_const(phrases))
                             at << QStringLiteral("%1-%2").arg(begin).arg(end);
                         return at.join(u", ");
                     }())));
        }
    }

    void missingModelIsReported()
    {
        PocketSphinxDecoder::Model model = PocketSphinxDecoder::defaultModel();
        // Only this path is changed, so the failure comes from the acoustic model alone.
        model.acousticModel = m_work + QStringLiteral("/nowhere");
        QVERIFY(!PocketSphinxDecoder::isInstalled(model));
        PocketSphinxDecoder decoder(model);
        QVERIFY(!decoder.isAvailable());
        // The spy is attached before start() so that a failure signalled during the call is
        // counted too. QTRY_COMPARE then runs the event loop, in case it arrives later.
        QSignalSpy failed(&decoder, &SpeechDecoder::failed);
        decoder.start();
        QTRY_COMPARE(failed.size(), 1);
    }
};

// Creates a QCoreApplication without a GUI, which is enough for the posted events the tests
// deliver.
QTEST_GUILESS_MAIN(PocketSphinxTest)
#include "tst_pocketsphinx.moc"
