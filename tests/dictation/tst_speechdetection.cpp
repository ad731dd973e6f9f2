#include "AudioFakes.h"

#include "dictation/AudioSpeechDetectionService.h"
#include "dictation/SpeechRecognizer.h"
#include "log/Log.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

// Speech and silence from a driven decoder, in virtual time.
class SpeechDetectionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;
    DecoderFactory m_decoders;
    std::unique_ptr<FileCaptureSource> m_engine;
    QStringList m_log;

    void at(double t) { m_scheduler->advance(t - m_scheduler->uptime()); }

    // A recognizer listening to the test's engine, with what it told: each start of speech, and for each end
    // of a phrase its time and the audio its decoder had not heard yet.
    struct Listening
    {
        explicit Listening(SpeechDetectionTest& test)
            : recognizer(test.m_decoders.factory())
        {
            recognizer.onSpeechDetected = [this] {
                ++onsets;
            };
            recognizer.onSilenceDetected = [this, &test](double unheardSeconds) {
                silences << test.m_scheduler->uptime();
                unheard << unheardSeconds;
            };
            recognizer.startListening(test.m_engine.get());
            decoder = test.m_decoders.last();
        }

        SpeechRecognizer recognizer;
        FakeSpeechDecoder* decoder = nullptr;
        int onsets = 0;
        QList<double> silences;
        QList<double> unheard;
    };

private Q_SLOTS:
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
        m_decoders = DecoderFactory{};
        m_engine = std::make_unique<FileCaptureSource>(QByteArray(), 0.0);
        QVERIFY(m_engine->start());
        m_log.clear();
        Log::setSink([this](const QString&, const QString& line) { m_log << line; });
    }

    void cleanup()
    {
        Log::setSink({});
        m_engine.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    void silenceFollowsTheLastWordByOneAndAHalfSeconds_data()
    {
        QTest::addColumn<QList<double>>("wordsAt");
        QTest::addColumn<QList<double>>("emptyAt");
        QTest::addColumn<double>("silenceAt");
        QTest::newRow("one phrase") << QList<double>{0.0, 1.0, 2.0} << QList<double>{} << 3.5;
        QTest::newRow("word-less results do not extend it")
            << QList<double>{0.0, 1.0} << QList<double>{2.0} << 2.5;
    }

    void silenceFollowsTheLastWordByOneAndAHalfSeconds()
    {
        QFETCH(QList<double>, wordsAt);
        QFETCH(QList<double>, emptyAt);
        QFETCH(double, silenceAt);
        Listening heard(*this);
        QVERIFY(heard.recognizer.isListening());
        QList<QPair<double, bool>> events;
        for (double t : wordsAt)
            events.append({t, true});
        for (double t : emptyAt)
            events.append({t, false});
        std::sort(events.begin(), events.end());
        // A word-less result before any speech starts nothing.
        m_decoders.last()->say({});
        QVERIFY(!heard.recognizer.isSpeechDetected());
        for (const auto& [t, withWords] : events) {
            at(t);
            m_decoders.last()->say(withWords ? QStringList{QStringLiteral("word")} : QStringList{});
        }
        at(10);
        QCOMPARE(heard.onsets, 1);
        QCOMPARE(heard.silences, QList<double>{silenceAt});
        QVERIFY(!heard.recognizer.isSpeechDetected());
        // The phrase is over: decoding goes on in a fresh utterance.
        QCOMPARE(m_decoders.last()->restarts, 1);
    }

    void modeChangeRestartsARunningSilenceWait()
    {
        Listening heard(*this);
        m_decoders.last()->say({QStringLiteral("hello")});
        at(1.0);
        heard.recognizer.setRecordingMode(RecordingMode::meetingTranscription);
        QCOMPARE(heard.recognizer.silenceThreshold(), 1.5);
        QVERIFY(m_log.contains(QStringLiteral("🎙️ Set meeting silence threshold: 1.5 seconds")));
        at(5);
        QCOMPARE(heard.silences, QList<double>{2.5});
    }

    // Decoding runs behind the microphone on a busy machine and catches up in the pause after a phrase,
    // getting through its seconds faster than they were spoken: the pause still ends the phrase.
    void aDecoderCatchingUpStillHearsThePauseBetweenPhrases()
    {
        Listening heard(*this);
        FakeSpeechDecoder* decoder = heard.decoder;
        // The phrase's last words are decoded 1.2 s after they were said.
        decoder->queued = 2.7;
        decoder->decode(0.5);
        decoder->say({QStringLiteral("hello")});
        decoder->decode(1.0);
        decoder->say({QStringLiteral("hello"), QStringLiteral("world")});
        at(0.2);
        decoder->queued = 3.2;
        for (int block = 0; block < 5; ++block)
            decoder->decode(0.25);
        QVERIFY(heard.silences.isEmpty());
        decoder->decode(0.25);
        QCOMPARE(heard.silences, QList<double>{0.2});
        at(0.3);
        decoder->queued = 4.0;
        for (int block = 0; block < 3; ++block)
            decoder->decode(0.25);
        decoder->say({QStringLiteral("goodbye")});
        QCOMPARE(heard.silences, QList<double>{0.2});
        QCOMPARE(heard.onsets, 2);
        QCOMPARE(decoder->restarts, 1);
    }

    // A decoder that stays behind the microphone, slower than speech (a busy or slow machine), still ends
    // each phrase at its pause, not when the person stops dictating. The cut is told with the audio the
    // decoder has not heard yet, so that it falls in the pause and not where the microphone is.
    void aDecoderSlowerThanSpeechEndsEachPhraseInItsPause_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("keeping up") << 1.0;
        QTest::newRow("four fifths of real time") << 0.8;
        QTest::newRow("half of real time") << 0.5;
    }

    void aDecoderSlowerThanSpeechEndsEachPhraseInItsPause()
    {
        QFETCH(double, speed);
        Listening heard(*this);
        FakeSpeechDecoder* decoder = heard.decoder;
        QList<double> cuts;
        heard.recognizer.onSilenceDetected = [&](double unheard) {
            QCOMPARE(unheard, decoder->queued - decoder->decoded);
            cuts << decoder->queued - unheard;
        };
        // Two phrases of 2 s with a pause of 2 s, then 3 s of quiet; the microphone gives a tenth of a
        // second at a time.
        auto spoken = [](double at) {
            return (at > 0 && at <= 2.0) || (at > 4.0 && at <= 6.0);
        };
        for (int block = 1; decoder->decoded < 9.0; ++block) {
            at(0.1 * block);
            decoder->queued = 0.1 * block;
            decoder->decode(0.1 * speed);
            if (spoken(decoder->decoded))
                decoder->say({QStringLiteral("word")});
        }
        QCOMPARE(heard.onsets, 2);
        QCOMPARE(cuts.size(), 2);
        QVERIFY2(cuts.at(0) > 2.0 && cuts.at(0) < 4.0, qPrintable(QString::number(cuts.at(0))));
        QVERIFY2(cuts.at(1) > 6.0 && cuts.at(1) < 8.0, qPrintable(QString::number(cuts.at(1))));
    }

    // A decoder far behind has judged the pause after a phrase while seconds of audio still wait for it:
    // the phrase ends there, and those seconds (which may hold the next phrase) go with what follows.
    void aDecoderFarBehindCutsBeforeTheAudioItHasNotHeard()
    {
        Listening heard(*this);
        FakeSpeechDecoder* decoder = heard.decoder;
        decoder->queued = 6.0;
        decoder->decode(1.0);
        decoder->say({QStringLiteral("hello")});
        for (int block = 0; block < 5; ++block)
            decoder->decode(0.25);
        QVERIFY(heard.unheard.isEmpty());
        decoder->decode(0.25);
        QCOMPARE(heard.unheard, QList<double>{3.5});
        // The next phrase was in the audio that waited: a phrase of its own.
        at(2.0);
        decoder->decode(1.0);
        decoder->say({QStringLiteral("goodbye")});
        for (int block = 0; block < 6; ++block)
            decoder->decode(0.25);
        QCOMPARE(heard.unheard, (QList<double>{3.5, 1.0}));
        QCOMPARE(heard.onsets, 2);
    }

    // The decoder stalls in the middle of a phrase while the microphone goes on: the clock alone does not
    // end a phrase whose audio waits to be decoded. Once no audio waits, it does.
    void aStalledDecoderDoesNotEndThePhraseItIsBehindOn()
    {
        Listening heard(*this);
        FakeSpeechDecoder* decoder = heard.decoder;
        decoder->queued = 1.0;
        decoder->decode(1.0);
        decoder->say({QStringLiteral("hello")});
        decoder->queued = 3.2;
        at(3.0);
        QVERIFY(heard.silences.isEmpty());
        QVERIFY(heard.recognizer.isSpeechDetected());
        decoder->decode(0.5);
        decoder->say({QStringLiteral("hello"), QStringLiteral("world")});
        decoder->decode(1.25);
        QVERIFY(heard.silences.isEmpty());
        decoder->decode(0.25);
        QCOMPARE(heard.silences, QList<double>{3.0});

        decoder->queued = 4.0;
        decoder->decode(1.0);
        decoder->say({QStringLiteral("again")});
        at(4.4);
        QCOMPARE(heard.silences.size(), 1);
        at(4.5);
        QCOMPARE(heard.silences, (QList<double>{3.0, 4.5}));
    }

    void listeningAgainToTheSameEngineChangesNothing()
    {
        SpeechRecognizer recognizer(m_decoders.factory());
        recognizer.startListening(m_engine.get());
        m_decoders.last()->say({QStringLiteral("hi")});
        recognizer.startListening(m_engine.get());
        QVERIFY(m_log.contains(QStringLiteral("Already listening with valid task")));
        QVERIFY(recognizer.isSpeechDetected());
        QCOMPARE(m_decoders.last()->starts, 1);

        FileCaptureSource other(QByteArray(), 0.0);
        QVERIFY(other.start());
        recognizer.startListening(&other);
        QVERIFY(recognizer.isListening());
        QVERIFY(!recognizer.isSpeechDetected());
        QCOMPARE(m_decoders.last()->starts, 2);
        // Only the new engine feeds the decoder.
        const qint64 before = m_decoders.last()->fedBytes;
        m_engine->breakStream(Error{});
        at(0.5);
        QCOMPARE(m_decoders.last()->fedBytes - before, qint64(0.5 * 16000 * 2));
    }

    void listeningNeedsARunningEngineAndAModel_data()
    {
        QTest::addColumn<bool>("engineRunning");
        QTest::addColumn<bool>("modelInstalled");
        QTest::addColumn<QString>("line");
        QTest::newRow("engine stopped")
            << false << true << QStringLiteral("Cannot start listening - engine is not running");
        QTest::newRow("no model") << true << false << QStringLiteral("Speech recognition not authorized");
    }

    void listeningNeedsARunningEngineAndAModel()
    {
        QFETCH(bool, engineRunning);
        QFETCH(bool, modelInstalled);
        QFETCH(QString, line);
        if (!engineRunning)
            m_engine->stop();
        SpeechDecoderFactory factory = [&] {
            auto decoder = std::make_unique<FakeSpeechDecoder>();
            decoder->available = modelInstalled;
            return std::unique_ptr<SpeechDecoder>(std::move(decoder));
        };
        SpeechRecognizer recognizer(factory);
        QCOMPARE(m_log.first(), modelInstalled
                                    ? QStringLiteral("Speech recognition authorized")
                                    : QStringLiteral("Speech recognition restricted on this device"));
        recognizer.startListening(m_engine.get());
        QVERIFY(!recognizer.isListening());
        QVERIFY(m_log.contains(line));
    }

    void detectionComesBackAfterARecogniserError()
    {
        Listening heard(*this);
        FakeSpeechDecoder* decoder = heard.decoder;
        decoder->say({QStringLiteral("half")});
        decoder->breakDown();
        // The phrase under way ends at the error, so the recording is still cut there.
        QCOMPARE(heard.silences.size(), 1);
        QVERIFY(!heard.recognizer.isListening());
        at(0.5);
        QVERIFY(heard.recognizer.isListening());
        decoder->say({QStringLiteral("again")});
        QVERIFY(heard.recognizer.isSpeechDetected());
        at(2.5);
        QCOMPARE(heard.silences.size(), 2);

        // Repeated failures without any speech in between give up after three restarts.
        for (int i = 0; i < 4; ++i) {
            decoder->breakDown();
            at(m_scheduler->uptime() + 0.5);
        }
        QVERIFY(!heard.recognizer.isListening());
        QCOMPARE(decoder->starts, 2 + SpeechRecognizer::maxErrorRestarts);
    }

    void aStopAfterAnErrorKeepsListeningOff()
    {
        SpeechRecognizer recognizer(m_decoders.factory());
        recognizer.startListening(m_engine.get());
        FakeSpeechDecoder* decoder = m_decoders.last();
        decoder->breakDown();
        recognizer.stopListening();
        at(5.0);
        QVERIFY(!recognizer.isListening());
        QCOMPARE(decoder->starts, 1);
    }

    void recentSpeechWindow_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("recent");
        QTest::newRow("start, 2.69 s") << "start" << 3.0 << 2.69 << true;
        QTest::newRow("start, 2.71 s") << "start" << 3.0 << 2.71 << false;
        QTest::newRow("onset, at once") << "onset" << 3.0 << 0.0 << false;
        QTest::newRow("onset, 5 s window, 1.99 s") << "onset" << 5.0 << 1.99 << true;
        QTest::newRow("onset, 5 s window, 2.01 s") << "onset" << 5.0 << 2.01 << false;
        QTest::newRow("stopped") << "stop" << 100.0 << 0.0 << false;
    }

    void recentSpeechWindow()
    {
        QFETCH(QString, event);
        QFETCH(double, window);
        QFETCH(double, after);
        QFETCH(bool, recent);
        AudioSpeechDetectionService detection(m_decoders.factory(), nullptr);
        detection.startDetection(m_engine.get());
        if (event == QLatin1String("onset"))
            m_decoders.last()->say({QStringLiteral("hello")});
        if (event == QLatin1String("stop"))
            detection.stopDetection();
        at(after);
        QCOMPARE(detection.hasRecentSpeech(window), recent);
    }

    void onsetAndSilenceReachTheService()
    {
        FakeRouter router;
        AudioSpeechDetectionService detection(m_decoders.factory(), &router);
        QStringList order;
        detection.onSpeechDetected = [&] {
            order << QStringLiteral("speech");
        };
        detection.onSilenceDetected = [&](double) {
            order << QStringLiteral("silence");
            QCOMPARE(router.sessionsEnded, 1);
        };
        detection.startDetection(m_engine.get());
        m_decoders.last()->say({QStringLiteral("hello")});
        QVERIFY(detection.isSpeechDetected());
        QVERIFY(detection.isProcessingSpeech());
        QCOMPARE(detection.lastSpeechDetectedTime(), m_scheduler->now().addSecs(-3));
        at(1.5);
        QVERIFY(!detection.isSpeechDetected());
        QVERIFY(!detection.isProcessingSpeech());
        QCOMPARE(order, (QStringList{QStringLiteral("speech"), QStringLiteral("silence")}));
    }
};

QTEST_GUILESS_MAIN(SpeechDetectionTest)
#include "tst_speechdetection.moc"
