/*
 * Drives the recorder, the segmentation and the WAV reader and writer with a fake microphone and a
 * hand-advanced clock, so timing is checked to a hundredth of a second without real waiting. Audio
 * flows from the microphone through the engine into the recorder's current file; a silence closes
 * that file and opens the next, and the closed one is announced through the notification center.
 * Most recording tests compare the files with a prefix of the microphone's samples, which exposes
 * lost, doubled or reordered audio. The fixture installs process-wide defaults before a test
 * builds its services and removes them afterwards.
 */
#include "AudioFakes.h"
#include "LogCapture.h"
#include "SmallDisk.h"
#include "TestServices.h"

#include "audio/AudioDeviceMonitor.h"
#include "audio/AudioLevelMeter.h"
#include "audio/WavReader.h"
#include "audio/WavWriter.h"
#include "dictation/AudioEngineService.h"
#include "dictation/AudioRecordingService.h"
#include "dictation/AudioSegmentationService.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QDir>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cmath>

// WAV files of the recording side and the cut at silences, fed by a virtual microphone in virtual time.
class AudioRecordingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;
    std::unique_ptr<NotificationCenter> m_center;
    QString m_scratch;
    // Root of the recordings made in a test; files() looks here, and aFullDiskIsToldOnce puts its
    // small disk here.
    QString m_runtime;
    VirtualMicrophone m_mic;
    // The userInfo of each segment announcement in the order posted, so index i belongs to the
    // i-th cut of a test.
    QList<QVariantMap> m_segments;

    // Counts only names that match the recorder's pattern, so other files in the folder do not
    // matter. A folder that does not exist gives an empty list too.
    QStringList files() const
    {
        return QDir(m_runtime).entryList({QStringLiteral("recording_*.wav")}, QDir::Files, QDir::Name);
    }

private Q_SLOTS:
    // Runs before each test and each data row. The scheduler and the center are installed here
    // because the tests build their services afterwards and expect them to run on this clock and
    // post to this center.
    void init()
    {
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_scratch = TestServices::scratchDir(QStringLiteral("audiorecording"));
        m_runtime = m_scratch + QStringLiteral("/run");
        AppPaths::setRoots({m_scratch, m_scratch, m_runtime});
        m_mic = VirtualMicrophone{};
        // Thirty seconds at 16 kHz, more than the longest run here: aFullDiskIsToldOnce advances
        // 21 s.
        m_mic.pcm = rampSamples(16000 * 30);
        // One fixture object serves all the tests and rows, so announcements of the previous one
        // have to go.
        m_segments.clear();
        m_center->observe(QStringLiteral("AudioSegmentReadyForProcessing"), this,
                          [this](const Notification& n) { m_segments << n.userInfo; });
    }

    // The global pointers are cleared before the objects behind them are destroyed, so no default
    // ever points at a dead object. The services are locals of the test functions and are already
    // gone by now.
    void cleanup()
    {
        AppPaths::resetRoots();
        NotificationCenter::setDefaultCenter(nullptr);
        m_center.reset();
        Scheduler::setShared(nullptr);
        m_scheduler.reset();
    }

    // Round trip of 1000 samples through the writer and the reader, then the two promises about
    // the file itself: nobody but its owner may access it, and a path already in use is refused.
    void writerMakesAValidPrivateFileAndNeverOverwrites()
    {
        const QString path = m_scratch + QStringLiteral("/a.wav");
        WavWriter writer;
        QVERIFY(writer.open(path));
        QVERIFY(writer.write(rampSamples(1000)));
        QVERIFY(writer.close());
        const auto wav = WavReader::read(path);
        // The error exists only when reading failed, so the message is picked by the same
        // condition that is being verified.
        QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
        QCOMPARE(wav->sampleRate, 16000);
        QCOMPARE(wav->channels, 1);
        QCOMPARE(wav->pcm, rampSamples(1000));
        // The owner's read and write bits are masked out; whatever remains would be an execute bit
        // or access for group or others, so the rest must be empty.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::Permissions());

        // A refused open must also leave the old contents alone, hence the second read: a writer
        // that truncated first and failed afterwards would be caught by it.
        WavWriter second;
        QVERIFY(!second.open(path));
        QCOMPARE(WavReader::read(path)->pcm, rampSamples(1000));
    }

    void readerRejectsWhatIsNotPcm_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The header is made for four bytes of data and the row below appends exactly four, so the
        // sample format is the only thing wrong with that input.
        QByteArray floatHeader = WavWriter::header(16000, 1, 4);
        // Offset 20 is the low byte of the format tag in a WAV header: 12 bytes of RIFF header, 8
        // of chunk header, then the tag. Integer PCM is 1.
        floatHeader[20] = 3; // IEEE float
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, this is not audio at all");
        QTest::newRow("float samples") << (floatHeader + QByteArray(4, '\0'));
        // In the plain 44-byte layout the RIFF header takes 12 bytes and the fmt chunk 24, so the
        // first 36 bytes end just before the data chunk begins.
        QTest::newRow("no data chunk") << WavWriter::header(16000, 1, 0).left(36);
    }

    void readerRejectsWhatIsNotPcm()
    {
        QFETCH(QByteArray, bytes);
        const auto wav = WavReader::parse(bytes);
        QVERIFY(!wav);
        QCOMPARE(wav.error().domain, QStringLiteral("WavReader"));
    }

    // Three cuts and a stop give four files, and their samples put end to end must equal the start
    // of the microphone's stream.
    void segmentsJoinWithoutAMissingSample()
    {
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        AudioSegmentationService segmentation(recorder, nullptr, nullptr);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        const QDateTime spoke = m_scheduler->now();
        for (int i = 0; i < 3; ++i) {
            // The waits are 1.03, 1.43 and 1.83 s, so the cuts do not fall on multiples of the 0.1
            // s audio block. A cut that dropped or repeated a partly filled block would show in
            // the join.
            m_scheduler->advance(1.03 + 0.4 * i);
            // Each cut gets its own speech time, one second apart, so the check below can tell
            // whether an announcement carries the time of its own cut.
            QVERIFY(segmentation.handleSilence(true, false, spoke.addSecs(i)));
        }
        m_scheduler->advance(0.7);
        std::optional<QString> last;
        recorder.stopRecording(true, [&](std::optional<QString> file, bool) { last = file; });
        // The stop answers 0.8 s after the request, so one second is enough for the callback to
        // have run.
        m_scheduler->advance(1.0);
        QVERIFY(last);
        QCOMPARE(m_segments.size(), 3);

        QByteArray joined;
        QStringList paths;
        for (const QVariantMap& segment : std::as_const(m_segments))
            paths << segment.value(QStringLiteral("audioURL")).toUrl().toLocalFile();
        paths << *last;
        // A set drops duplicates: a size of 4 proves that no cut reused the path of an earlier
        // file.
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 4);
        for (const QString& path : std::as_const(paths)) {
            const auto wav = WavReader::read(path);
            QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
            joined += wav->pcm;
        }
        // The stream began with the engine; everything since is there once, in order.
        QVERIFY(joined.size() >= 16000 * 2 * 4);
        QCOMPARE(joined, m_mic.pcm.left(joined.size()));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(m_segments.at(i).value(QStringLiteral("timestamp")).toDateTime(), spoke.addSecs(i));
            // Cut at a silence: the speaking session ends with this segment's words.
            QCOMPARE(m_segments.at(i).value(AudioSegmentationService::endsSessionKey), QVariant(true));
        }
    }

    // A silence heard late is cut where it was: the audio after it, that the speech detector had not heard
    // yet, begins the next file. Every sample is in exactly one of the two files, in order.
    void aCutCarriesTheAudioAfterTheSilenceIntoTheNextFile_data()
    {
        QTest::addColumn<double>("carried");
        QTest::newRow("nothing") << 0.0;
        QTest::newRow("the last second") << 1.0;
        QTest::newRow("a third of a second") << 1.0 / 3;
        QTest::newRow("more than the file holds") << 3.0;
    }

    void aCutCarriesTheAudioAfterTheSilenceIntoTheNextFile()
    {
        // With c seconds carried, the first file must end c seconds before the moment of the cut
        // and the second must begin at exactly that sample.
        QFETCH(double, carried);
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        AudioSegmentationService segmentation(recorder, nullptr, nullptr);
        qsizetype recorded = 0;
        // Connected before the engine is set up, so the count starts with the first block and
        // equals what the recorder was given.
        connect(&engine, &AudioEngineService::audioBuffer, this,
                [&](const QByteArray& pcm) { recorded += pcm.size(); });
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        m_scheduler->advance(2.0);
        const qsizetype atCut = recorded;
        // A 0.1 s block is 1600 samples or 3200 bytes. Two seconds make 20 blocks; 19 are enough,
        // as the last may still be on its way.
        QVERIFY(atCut >= 19 * 3200);
        // Rounded to whole samples before doubling to bytes, so the cut never splits a sample: a
        // third of a second is 5333 samples, 10666 bytes. Carrying 3 s out of a 2 s file stops at
        // zero, and the first file is then empty.
        const qsizetype kept = std::max<qsizetype>(0, atCut - 2 * std::llround(carried * 16000));
        QVERIFY(segmentation.handleSilence(true, false, m_scheduler->now(), {}, carried));
        m_scheduler->advance(0.5);
        std::optional<QString> last;
        recorder.stopRecording(true, [&](std::optional<QString> file, bool) { last = file; });
        m_scheduler->advance(1.0);
        QVERIFY(last);
        QCOMPARE(m_segments.size(), 1);

        const auto first =
            WavReader::read(m_segments.first().value(QStringLiteral("audioURL")).toUrl().toLocalFile());
        // In the row that carries more than the file holds, this file has no samples and still has
        // to read as valid WAV.
        QVERIFY2(first, first ? "" : qPrintable(first.error().message));
        const auto second = WavReader::read(*last);
        QVERIFY2(second, second ? "" : qPrintable(second.error().message));
        QCOMPARE(first->pcm, m_mic.pcm.left(kept));
        // The new file took everything after the cut, then half a second more before the stop.
        QVERIFY(second->pcm.size() >= atCut - kept + 16000);
        QCOMPARE(second->pcm, m_mic.pcm.mid(kept, second->pcm.size()));
    }

    // The disk fills up while a phrase is recorded: told once, by one log line and one signal, and the file
    // keeps what was written before, as a valid WAV file.
    void aFullDiskIsToldOnce()
    {
        // Declared before the recorder so that it is destroyed after it: locals go in reverse
        // order, and the recorder may still have a file open on this disk.
        SmallDisk disk(m_runtime);
        if (!disk.isMounted())
            QSKIP(SmallDisk::unavailable);
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        QSignalSpy failed(&recorder, &AudioRecordingService::writeFailed);
        engine.setupAudioEngine();
        LogCapture log;
        QVERIFY(recorder.startRecording());
        // 20 s of 16 kHz mono samples are 640 kB; the disk holds 256 KiB.
        for (int i = 0; i < 200; ++i)
            m_scheduler->advance(0.1);
        // At 32000 bytes a second, 256 KiB are used up after about 8 s. The blocks of the
        // remaining 12 s cannot be stored either, yet they must not raise the signal again.
        QCOMPARE(failed.size(), 1);
        int warnings = 0;
        for (const QString& line : log.lines())
            warnings += line.contains(QStringLiteral("cannot be written")) ? 1 : 0;
        QCOMPARE(warnings, 1);
        std::optional<QString> last;
        recorder.stopRecording(true, [&](std::optional<QString> file, bool) { last = file; });
        m_scheduler->advance(1.0);
        QVERIFY(last);
        const auto wav = WavReader::read(*last);
        QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
        // More than one second of sound in bytes, so a file that holds only a header or a few
        // blocks does not pass.
        QVERIFY(wav->pcm.size() > 16000 * 2);
        QCOMPARE(wav->pcm, m_mic.pcm.left(wav->pcm.size()));
        QFile::remove(*last);
    }

    // The recorder moves to a new path within the handleSilence call, but the old file is
    // announced only 0.1 s later: nothing at 0.09 s, one segment at 0.11 s. By then it must be
    // readable at its full length.
    void segmentIsAnnouncedAClosedFileAfterATenthOfASecond()
    {
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        AudioSegmentationService segmentation(recorder, nullptr, nullptr);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        const QString first = recorder.audioFileURL();
        m_scheduler->advance(1.0);
        QVERIFY(segmentation.handleSilence(true, false, m_scheduler->now()));
        QVERIFY(recorder.audioFileURL() != first);
        m_scheduler->advance(0.09);
        QVERIFY(m_segments.isEmpty());
        m_scheduler->advance(0.02);
        QCOMPARE(m_segments.size(), 1);
        QCOMPARE(m_segments.first().value(QStringLiteral("audioURL")).toUrl(), QUrl::fromLocalFile(first));
        QCOMPARE(WavReader::read(first)->frameCount(), 16000);
        // Discards the file opened by the cut; the wait that follows lets the stop finish before
        // the recorder is destroyed.
        recorder.stopRecording(false, {});
        m_scheduler->advance(1.0);
    }

    // Each row spoils one of the three conditions for a cut. The recorder itself really records in
    // all of them, so a refusal can come only from the arguments given to handleSilence.
    void silenceCutsOnlyWhileRecordingWithSpeech_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("withTime");
        QTest::newRow("not recording") << false << false << true;
        QTest::newRow("stopping") << true << true << true;
        QTest::newRow("no speech time") << true << false << false;
    }

    void silenceCutsOnlyWhileRecordingWithSpeech()
    {
        QFETCH(bool, recording);
        QFETCH(bool, stopping);
        QFETCH(bool, withTime);
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        AudioSegmentationService segmentation(recorder, nullptr, nullptr);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        const QString current = recorder.audioFileURL();
        // A default QDateTime is invalid and stands for no speech heard. A refused cut has to
        // leave the path unchanged and post nothing, not even after the usual delay.
        QVERIFY(
            !segmentation.handleSilence(recording, stopping, withTime ? m_scheduler->now() : QDateTime()));
        m_scheduler->advance(1.0);
        QCOMPARE(recorder.audioFileURL(), current);
        QVERIFY(m_segments.isEmpty());
        recorder.stopRecording(false, {});
        m_scheduler->advance(1.0);
        QVERIFY(files().isEmpty());
    }

    void stopHandsBackOrDeletesTheLastFile_data()
    {
        QTest::addColumn<bool>("keepFile");
        QTest::newRow("keep") << true;
        QTest::newRow("discard") << false;
    }

    // The answer comes 0.8 s after the request, bracketed by checks at 0.79 and 0.81 s. Until then
    // the recorder reports that it is stopping; afterwards it is neither stopping nor recording.
    void stopHandsBackOrDeletesTheLastFile()
    {
        QFETCH(bool, keepFile);
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        const QString path = recorder.audioFileURL();
        m_scheduler->advance(1.0);
        bool called = false;
        std::optional<QString> handed;
        recorder.stopRecording(keepFile, [&](std::optional<QString> file, bool) {
            called = true;
            handed = file;
        });
        QVERIFY(recorder.isStoppingRecording());
        m_scheduler->advance(0.79);
        QVERIFY(!called);
        m_scheduler->advance(0.02);
        QVERIFY(called);
        QVERIFY(!recorder.isStoppingRecording());
        QVERIFY(!recorder.isRecording());
        // A discarded recording still gets its callback, with no path, so a caller waiting for the
        // answer is not left hanging.
        QCOMPARE(handed, keepFile ? std::optional(path) : std::nullopt);
        QCOMPARE(QFile::exists(path), keepFile);
        // The file keeps the audio of the 0.8 s after the request (give or take the last 0.1 s block).
        if (keepFile)
            QVERIFY(WavReader::read(path)->frameCount() >= 16000 + qint64(0.7 * 16000));
    }

    // On a busy machine the sound server may hand over the last words after the grace. The stop waits for
    // the audio up to the press (no longer than a few seconds), then gives the grace and settle times; a
    // stream that catches up within the grace changes nothing.
    void aStopWaitsForTheAudioALateStreamOwes_data()
    {
        QTest::addColumn<double>("releasedAfter");    // seconds after the press; negative: never
        QTest::addColumn<double>("streamStopsAfter"); // seconds after the press; negative: never
        QTest::addColumn<double>("handedAfter");
        QTest::addColumn<double>("recordedSeconds");
        QTest::newRow("caught up within the grace") << 0.3 << -1.0 << 0.8 << 2.1;
        QTest::newRow("caught up after the grace") << 1.5 << -1.0 << 2.3 << 3.6;
        // Nothing arrives after the hold, so 3.8 s is the longest wait of 3 s plus the usual 0.8
        // s, and the file keeps only the second recorded before the hold.
        QTest::newRow("no more audio") << -1.0 << -1.0 << 3.8 << 1.0;
        // A stream that ends (the microphone reset, unplugged) can deliver nothing more: no wait for it.
        QTest::newRow("the stream stops at the press") << -1.0 << 0.0 << 0.8 << 1.0;
        QTest::newRow("the stream stops while waited for") << -1.0 << 1.0 << 1.3 << 1.0;
    }

    // The stream is held from 1.0 s and the press comes at 1.3 s, so 0.3 s are owed. Released 1.5
    // s after the press, the stop answers 0.8 s later, at 2.3 s, and the file holds 1.3 + 2.3 =
    // 3.6 s.
    void aStopWaitsForTheAudioALateStreamOwes()
    {
        QFETCH(double, releasedAfter);
        QFETCH(double, streamStopsAfter);
        QFETCH(double, handedAfter);
        QFETCH(double, recordedSeconds);
        // The engine owns the source; this pointer only lets the test hold and release it, and
        // turns null if the engine destroys it.
        QPointer<HeldBackCaptureSource> source;
        AudioEngineService engine(
            [&] {
                auto made = std::make_unique<HeldBackCaptureSource>(m_mic.pcm, m_scheduler->uptime());
                source = made.get();
                return std::unique_ptr<CaptureSource>(std::move(made));
            },
            nullptr);
        AudioRecordingService recorder(engine);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        const QString path = recorder.audioFileURL();
        m_scheduler->advance(1.0);
        QVERIFY(source);
        source->hold();
        m_scheduler->advance(0.3);
        bool called = false;
        recorder.stopRecording(true, [&](std::optional<QString>, bool) { called = true; });
        if (releasedAfter >= 0) {
            m_scheduler->advance(releasedAfter);
            QVERIFY(!called);
            source->release();
        }
        if (streamStopsAfter >= 0) {
            m_scheduler->advance(streamStopsAfter);
            engine.stopEngine();
        }
        // Advances to 0.01 s before the expected answer, less the time already spent since the
        // press. Negative values mean never and count as zero: a release at 1.5 s with an answer
        // at 2.3 s leaves 0.79 s. This works because no row sets both a release and a stream stop.
        m_scheduler->advance(handedAfter - std::max({0.0, releasedAfter, streamStopsAfter}) - 0.01);
        QVERIFY(!called);
        m_scheduler->advance(0.02);
        QVERIFY(called);
        QVERIFY(!recorder.isStoppingRecording());
        // Everything the stream delivered up to the end is there once, in order, held-back words included.
        const auto wav = WavReader::read(path);
        QVERIFY2(wav, wav ? "" : qPrintable(wav.error().message));
        QCOMPARE(wav->pcm, m_mic.pcm.left(wav->pcm.size()));
        // (Give or take the last 0.1 s block.)
        QVERIFY2(wav->frameCount() >= qint64(std::llround((recordedSeconds - 0.1) * 16000)) &&
                     wav->frameCount() <= qint64(std::llround(recordedSeconds * 16000)),
                 qPrintable(QString::number(wav->frameCount())));
    }

    // A recording started right after a stop takes what comes from then on; the stopped one keeps taking the
    // moments after its press only while no new recording runs, and then only the audio up to its press that
    // a late stream still owed it. Every sample is in one of the two files, once, in order.
    void aRecordingStartedAfterAStopSharesNoSample_data()
    {
        QTest::addColumn<double>("lateAtPress"); // how far the stream is behind at the press
        QTest::addColumn<double>("startAfter");  // the next recording starts this long after the press
        QTest::addColumn<double>("stoppedHolds");
        QTest::newRow("the stream keeps up") << 0.0 << 0.2 << 1.2;
        QTest::newRow("started at once") << 0.0 << 0.0 << 1.0;
        // The press is at 1.3 s and the next start at 1.5 s. The stopped file ends with the press,
        // so the 0.2 s between them, still undelivered at the start, belong to the new file.
        QTest::newRow("the stream is late") << 0.3 << 0.2 << 1.3;
    }

    // Two recordings overlap here: the first is still finishing when the second starts, and both
    // are fed by the same stream.
    void aRecordingStartedAfterAStopSharesNoSample()
    {
        QFETCH(double, lateAtPress);
        QFETCH(double, startAfter);
        QFETCH(double, stoppedHolds);
        QPointer<HeldBackCaptureSource> source;
        AudioEngineService engine(
            [&] {
                auto made = std::make_unique<HeldBackCaptureSource>(m_mic.pcm, m_scheduler->uptime());
                source = made.get();
                return std::unique_ptr<CaptureSource>(std::move(made));
            },
            nullptr);
        AudioRecordingService recorder(engine);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        m_scheduler->advance(1.0);
        QVERIFY(source);
        if (lateAtPress > 0)
            source->hold();
        // With nothing late this advances by zero, and the press comes at exactly 1.0 s.
        m_scheduler->advance(lateAtPress);
        std::optional<QString> stopped;
        recorder.stopRecording(true, [&](std::optional<QString> file, bool) { stopped = file; });
        m_scheduler->advance(startAfter);
        QVERIFY(recorder.startRecording());
        const QString next = recorder.audioFileURL();
        m_scheduler->advance(0.1);
        source->release();
        // Longer than the longest catch-up wait plus the 0.8 s after it, so the first stop has
        // answered whatever the row.
        m_scheduler->advance(AudioRecordingService::stopCatchUpSeconds + 1.0);
        QVERIFY(stopped);
        recorder.stopRecording(true, {});
        m_scheduler->advance(AudioRecordingService::stopCatchUpSeconds + 1.0);

        const auto first = WavReader::read(*stopped);
        QVERIFY2(first, first ? "" : qPrintable(first.error().message));
        const auto second = WavReader::read(next);
        QVERIFY2(second, second ? "" : qPrintable(second.error().message));
        // Comparing the two files joined checks the border between them: a shared sample would
        // shift the second part, and a lost one would leave a gap.
        QCOMPARE(first->pcm + second->pcm, m_mic.pcm.left(first->pcm.size() + second->pcm.size()));
        // (Give or take a 0.1 s block.)
        QVERIFY2(std::abs(double(first->frameCount()) / 16000 - stoppedHolds) <= 0.1,
                 qPrintable(QString::number(double(first->frameCount()) / 16000)));
    }

    // The last file says whether it held sound, as loud as a voice near the microphone, for at least a fifth
    // of a second: since the last cut, the moments after the stop included; a click or a quiet room is not.
    void theLastFileSaysWhetherItHeldSound_data()
    {
        QTest::addColumn<double>("soundAt");
        QTest::addColumn<double>("soundSeconds");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<bool>("cutAfterIt");
        QTest::addColumn<double>("carried");
        QTest::addColumn<bool>("heldSound");
        QTest::newRow("silence") << 0.0 << 0.0 << 0.0 << false << 0.0 << false;
        QTest::newRow("a quiet room") << 0.5 << 2.5 << 60.0 << false << 0.0 << false;
        QTest::newRow("a click") << 1.0 << 0.05 << 8000.0 << false << 0.0 << false;
        QTest::newRow("a word") << 1.0 << 0.4 << 3000.0 << false << 0.0 << true;
        QTest::newRow("a word after the stop") << 2.1 << 0.4 << 3000.0 << false << 0.0 << true;
        QTest::newRow("a word before the last cut") << 0.5 << 0.4 << 3000.0 << true << 0.0 << false;
        // The cut at 1.5 s carries 0.6 s, so the new file starts at 0.9 s and contains the word
        // from 1.0 to 1.4 s. In the next row the word ends at 0.6 s and stays in the old file.
        QTest::newRow("a word carried over the last cut") << 1.0 << 0.4 << 3000.0 << true << 0.6 << true;
        QTest::newRow("a word before the audio carried") << 0.2 << 0.4 << 3000.0 << true << 0.6 << false;
    }

    // Recording starts at 0, the optional cut is at 1.5 s and the stop at 2.0 s, with a tail up to
    // 2.8 s. That is why a word at 2.1 s still counts for the last file.
    void theLastFileSaysWhetherItHeldSound()
    {
        QFETCH(double, soundAt);
        QFETCH(double, soundSeconds);
        QFETCH(double, amplitude);
        QFETCH(bool, cutAfterIt);
        QFETCH(double, carried);
        QFETCH(bool, heldSound);
        // Four seconds of digital silence, into which the loop writes a 440 Hz tone for the span
        // of the row. With a length of zero the loop does nothing.
        m_mic.pcm = QByteArray(16000 * 2 * 4, '\0');
        const qsizetype first = qsizetype(soundAt * 16000);
        for (qsizetype i = first; i < first + qsizetype(soundSeconds * 16000); ++i)
            qToLittleEndian<qint16>(qint16(amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0)),
                                    m_mic.pcm.data() + 2 * i);
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        AudioSegmentationService segmentation(recorder, nullptr, nullptr);
        engine.setupAudioEngine();
        QVERIFY(recorder.startRecording());
        m_scheduler->advance(1.5);
        if (cutAfterIt)
            QVERIFY(segmentation.handleSilence(true, false, m_scheduler->now(), {}, carried));
        m_scheduler->advance(0.5);
        std::optional<bool> held;
        recorder.stopRecording(true, [&](std::optional<QString> file, bool sound) {
            // A failure here leaves only the lambda, so held stays empty and the comparison at the
            // end fails too.
            QVERIFY(file);
            held = sound;
            QFile::remove(*file);
        });
        m_scheduler->advance(1.0);
        QCOMPARE(held, std::optional(heldSound));
    }

    // The callback runs inside the call itself, as the clock is not advanced at all, and it gets
    // no path because nothing was recorded.
    void stopWhileIdleAnswersAtOnce()
    {
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        bool called = false;
        recorder.stopRecording(true, [&](std::optional<QString> file, bool) {
            called = true;
            QVERIFY(!file);
        });
        QVERIFY(called);
    }

    // A start while recording reports success but changes nothing: same path, and one file on
    // disk. The engine is not set up beforehand here, and the first start succeeds all the same.
    void secondStartKeepsTheCurrentFile()
    {
        AudioEngineService engine(m_mic.factory(), nullptr);
        AudioRecordingService recorder(engine);
        QVERIFY(recorder.startRecording());
        const QString path = recorder.audioFileURL();
        QVERIFY(recorder.startRecording());
        QCOMPARE(recorder.audioFileURL(), path);
        QCOMPARE(files().size(), 1);
    }

    // Destroying the recorder in the middle of a stop must answer the pending callback at once,
    // without a path, and delete the file although keeping it was requested.
    void unfinishedFilesGoWithTheRecorder()
    {
        AudioEngineService engine(m_mic.factory(), nullptr);
        // Outside the inner block because the callback writes to it while the recorder is being
        // destroyed.
        bool called = false;
        {
            AudioRecordingService recorder(engine);
            QVERIFY(recorder.startRecording());
            m_scheduler->advance(0.5);
            recorder.stopRecording(true, [&](std::optional<QString> file, bool) {
                called = true;
                QVERIFY(!file);
            });
        }
        QVERIFY(called);
        QVERIFY(files().isEmpty());
    }

    void levelFollowsLoudness_data()
    {
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("level");
        QTest::newRow("silence") << 0.0 << 0.0;
        // A sine's RMS is its amplitude divided by the square root of 2, so this one has an RMS of
        // 0.1, or -20 dBFS. On a linear scale from -60 to 0 dB that is 40/60.
        QTest::newRow("-20 dBFS sine") << 0.1 * std::sqrt(2.0) << 2.0 / 3.0;
        // The RMS is about 0.00035, near -69 dBFS, and has to give zero rather than a negative
        // level.
        QTest::newRow("very quiet") << 0.0005 << 0.0;
    }

    void levelFollowsLoudness()
    {
        QFETCH(double, amplitude);
        QFETCH(double, level);
        // 1600 samples are 0.1 s, exactly 44 periods of 440 Hz, so no partial period distorts the
        // RMS. The buffer may start uninitialized because the loop fills each sample.
        QByteArray pcm(1600 * 2, Qt::Uninitialized);
        for (int i = 0; i < 1600; ++i)
            qToLittleEndian<qint16>(
                qint16(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0))),
                pcm.data() + 2 * i);
        QVERIFY(std::abs(AudioLevelMeter::levelOf(pcm) - level) < 0.01);
    }
};

// Runs the tests under a core application without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in a source file rather than in a header.
QTEST_GUILESS_MAIN(AudioRecordingTest)
#include "tst_audiorecording.moc"
