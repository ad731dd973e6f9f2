// The services that write or decode on a thread of their own are made as the application starts. Their
// threads start with the first work handed to them: most starts write and decode nothing before the window is
// up, and every thread made there costs the start.
#include "TestServices.h"
#include "chat/ChatFileWriter.h"
#include "meetings/MeetingNoteWriter.h"
#include "notes/NoteWriteQueue.h"
#include "paths/AppPaths.h"
#include "speech/PocketSphinxDecoder.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

enum class Worker
{
    noteFiles,
    meetingNoteFiles,
    chatFiles,
    speechDecoding
};

// A worker of the kind, and its first work: handed over and waited for, with whether it was done.
struct Made
{
    std::shared_ptr<void> worker;
    std::function<bool()> work;
};

Made make(Worker kind, const QString& folder)
{
    switch (kind) {
    case Worker::noteFiles: {
        struct NoteFiles
        {
            ItemFileKeeper files;
            NoteWriteQueue queue{files};
        };
        auto made = std::make_shared<NoteFiles>();
        return {made, [queue = &made->queue, folder] {
                    const QString path = folder + QStringLiteral("/note.md");
                    queue->save({QStringLiteral("note"), path, "# A note\n", {}});
                    queue->waitForIdle();
                    return QFile::exists(path);
                }};
    }
    case Worker::meetingNoteFiles: {
        auto writer = std::make_shared<MeetingNoteWriter>();
        return {writer, [writer = writer.get()] {
                    bool done = false;
                    writer->submit(
                        QStringLiteral("note"), [] { return Result<QString>(QStringLiteral("written")); },
                        [&done](const Result<QString>& result) { done = result.has_value(); });
                    writer->waitForIdle();
                    return done;
                }};
    }
    case Worker::chatFiles: {
        auto writer = std::make_shared<ChatFileWriter>();
        return {writer, [writer = writer.get()] {
                    ChatData data;
                    data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
                    data.name = QStringLiteral("A chat");
                    data.modelName = QStringLiteral("m");
                    return writer->enqueue({data}).get().has_value();
                }};
    }
    case Worker::speechDecoding: {
        auto decoder = std::make_shared<PocketSphinxDecoder>(PocketSphinxDecoder::defaultModel());
        return {decoder, [decoder = decoder.get()] {
                    decoder->start();
                    decoder->waitUntilIdle();
                    return true;
                }};
    }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Worker)

class WorkerThreadsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_root = TestServices::scratchDir(QStringLiteral("worker-threads"));
        AppPaths::setRoots({m_root + QStringLiteral("/data"), m_root + QStringLiteral("/cache"),
                            m_root + QStringLiteral("/run")});
    }
    void cleanup() { AppPaths::resetRoots(); }

    void aThreadStartsWithTheFirstWork_data()
    {
        QTest::addColumn<Worker>("kind");
        QTest::newRow("note files") << Worker::noteFiles;
        QTest::newRow("meeting note files") << Worker::meetingNoteFiles;
        QTest::newRow("chat files") << Worker::chatFiles;
        QTest::newRow("speech decoding") << Worker::speechDecoding;
    }
    void aThreadStartsWithTheFirstWork()
    {
        QFETCH(Worker, kind);
        const int before = threadsOfThisProcess();
        {
            // Made and gone without work: no thread, and nothing of it left behind.
            Made idle = make(kind, m_root);
            QCOMPARE(threadsOfThisProcess(), before);
        }
        Made made = make(kind, m_root);
        QCOMPARE(threadsOfThisProcess(), before);
        QVERIFY(made.work());
        QCOMPARE(threadsOfThisProcess(), before + 1);
        // More work goes to the same thread.
        QVERIFY(made.work());
        QCOMPARE(threadsOfThisProcess(), before + 1);
        made.worker.reset();
        QTRY_COMPARE(threadsOfThisProcess(), before);
    }

    void aDecoderStoppedBeforeAnyWorkMakesNoThread()
    {
        const int before = threadsOfThisProcess();
        PocketSphinxDecoder decoder(PocketSphinxDecoder::defaultModel());
        decoder.stop();
        QCOMPARE(threadsOfThisProcess(), before);
    }

private:
    QString m_root;
};

QTEST_GUILESS_MAIN(WorkerThreadsTest)
#include "tst_worker_threads.moc"
