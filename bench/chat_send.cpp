// A chat holding 30 MB of attached photos: how long the main thread stops answering while a person sends a
// text in it (the chat is saved, then read back and merged with what others wrote), opens it from the chats
// list (a chat listed from its summary, its file not yet read, shown with its photos), and sends a photo of
// 8 MB in it, against the budget.
// Usage: bench_chat_send [megabytes of images]
#include "chat/Chat.h"
#include "chat/ChatData.h"
#include "chat/ChatFileWriter.h"
#include "chat/ChatMessageSender.h"
#include "chat/ChatStorage.h"
#include "chat/ChatViewModel.h"
#include "chat/FolderManager.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/MessageView.h"
#include "defaults/UserDefaults.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <ctime>

namespace {

void report(const QString& what, double value, double budget, const QString& unit)
{
    QTextStream(stdout) << QStringLiteral("%1: %2 %3 (budget %4 %3) %5\n")
                               .arg(what)
                               .arg(value, 0, 'f', 1)
                               .arg(unit)
                               .arg(budget, 0, 'f', 0)
                               .arg(value <= budget ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
}

// A photo of noise, which compresses as badly as a real one: its PNG is about `bytes` long.
QImage noisePhoto(qsizetype bytes, quint32 seed)
{
    const int width = int(std::sqrt(double(bytes) / 3.0 * 4.0 / 3.0));
    QImage image(width, width * 3 / 4, QImage::Format_RGB32);
    QRandomGenerator generator{seed};
    for (int y = 0; y < image.height(); ++y)
        generator.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.width());
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

double threadCpuMs()
{
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return double(spec.tv_sec) * 1e3 + double(spec.tv_nsec) / 1e6;
}

// Measures the longest time the main thread does not come back to its event loop, with a timer every 5 ms,
// and the longest of the main thread's own work between two turns (which a machine busy elsewhere does not
// lengthen).
class Watchdog
{
public:
    Watchdog()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_stall.start();
        m_cpu = threadCpuMs();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        tick();
        return m_longest;
    }
    double longestCpu() const { return m_longestCpu; }

private:
    void tick()
    {
        m_longest = std::max(m_longest, double(m_stall.nsecsElapsed()) / 1e6);
        m_stall.restart();
        const double cpu = threadCpuMs();
        m_longestCpu = std::max(m_longestCpu, cpu - m_cpu);
        m_cpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_stall;
    double m_cpu = 0;
    double m_longest = 0;
    double m_longestCpu = 0;
};

// Turns the event loop until `done` holds, or for `seconds` at most; returns whether it held.
bool runUntil(const std::function<bool()>& done, double seconds)
{
    QTimer wake;
    wake.start(5);
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < qint64(seconds * 1000))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// How many rows of the view show their photo, decoded.
int photosShown(const ChatView& view)
{
    int shown = 0;
    for (const MessageView* row : view.transcript()->messageViews())
        shown += row->showsImage() && !row->isDecodingImage() ? 1 : 0;
    return shown;
}

// Answers as the chat service does up to the start of an answer: the message, with its photo, goes into the
// chat and is saved.
class StoringSender : public ChatMessageSender
{
public:
    void send(const ChatSendRequest& request, std::function<void(ChatSendOutcome)> done) override
    {
        Message message = Message::make(request.chat->id(), QStringLiteral("user"), request.content,
                                        LLMType::Local, Scheduler::shared().now());
        if (request.imageData)
            message.messageType = MessageType::Image;
        message.imageData = request.imageData;
        request.chat->addMessage(message);
        request.chat->ensureSaved();
        if (done)
            done(ChatSendOutcome::Started);
    }
    void cancelLocalAnswer(const QString&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 30;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-chat-send"));
    QDir(root).removeRecursively();
    AppPaths::setRoots({root, root, root});
    UserDefaults defaults(root + QStringLiteral("/defaults.conf"));
    UserDefaults::setShared(&defaults);

    // Twenty messages, three of them with a photo; photos are stored in the file as base64 of their PNG.
    ChatData data;
    data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    data.name = QStringLiteral("Photos");
    data.modelName = QStringLiteral("llava");
    data.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    const qsizetype imageBytes = qsizetype(megabytes) * 1024 * 1024 * 3 / 4 / 3;
    for (int i = 0; i < 20; ++i) {
        Message message = Message::make(data.id, i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                        QStringLiteral("Message %1 about the photos").arg(i), LLMType::Local,
                                        data.createdAt->addSecs(i));
        if (i == 2 || i == 8 || i == 14) {
            message.messageType = MessageType::Image;
            message.imageData = png(noisePhoto(imageBytes, quint32(i)));
        }
        data.messages.append(message);
    }
    const QString folder = *ChatStorage::chatsDirectory();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(data.id + QStringLiteral(".json"));
    qint64 fileSize = 0;
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        fileSize = file.write(data.encode());
    }
    QTextStream(stdout)
        << QStringLiteral("(chat file of %1 MB)\n").arg(double(fileSize) / 1048576.0, 0, 'f', 1);

    FolderManager manager;
    ChatPtr chat = Chat::fromStored(data, *data.createdAt, path);
    chat->fetchMessages(false);
    StoringSender sender;
    ChatViewModel model(chat, &manager, sender);
    ChatFileWriter::shared().waitForIdle();

    // A send, then 3 s of the event loop: the save, the step 0.5 s after the send and its read-back.
    Watchdog watchdog;
    int synchronized = 0;
    QObject::connect(&manager, &FolderManager::chatSynchronized, [&] { ++synchronized; });
    watchdog.start();
    model.setNewMessage(QStringLiteral("And the third one?"));
    model.sendMessage();
    runUntil([] { return false; }, 3);
    const double longestStall = watchdog.stop();
    QTextStream(stdout)
        << QStringLiteral("(%1 synchronisation read back after the send)\n").arg(synchronized);
    report(QStringLiteral("longest main-thread stall after a send with %1 MB of images").arg(megabytes),
           longestStall, 50, "ms");
    report(QStringLiteral("of which the main thread's own work"), watchdog.longestCpu(), 50, "ms");
    // One synchronisation on its own, more than 2 s after the last one: what the main thread spends before
    // it can go on.
    QElapsedTimer timer;
    timer.start();
    manager.synchronizeChat(chat);
    report(QStringLiteral("main thread in one synchronizeChat call"), double(timer.nsecsElapsed()) / 1e6, 50,
           "ms");
    {
        QEventLoop wait;
        QObject::connect(&manager, &FolderManager::chatSynchronized, &wait, &QEventLoop::quit);
        QTimer::singleShot(30000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QTextStream(stdout) << QStringLiteral("(read and merged off the main thread in %1 ms)\n")
                               .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1);

    ChatFileWriter::shared().waitForIdle();

    // Opening the chat from the list: a chat listed from its summary, its file not read yet, shown in the
    // main window's chat view until every photo in its newest rows is on screen.
    ChatSummary summary;
    summary.fileName = QFileInfo(path).fileName();
    summary.id = data.id;
    summary.name = data.name;
    summary.modelName = data.modelName;
    summary.createdAt = data.createdAt;
    const ChatPtr listed = Chat::fromSummary(summary, *data.createdAt, path);
    ChatUiContext context{Scheduler::shared(), NotificationCenter::defaultCenter(), defaults, &manager,
                          &sender};
    {
        // The program's first chat view loads fonts and styles, which a person's window did long before.
        const ChatPtr small =
            Chat::create(QStringLiteral("Warm-up"), data.modelName, data.messages.mid(0, 2), *data.createdAt);
        ChatView first(small, context);
        first.resize(900, 700);
        first.show();
        runUntil([] { return false; }, 0.5);
    }
    timer.restart();
    watchdog.start();
    auto* view = new ChatView(listed, context);
    view->resize(900, 700);
    view->show();
    const int photos = 3;
    const bool opened = runUntil([&] { return photosShown(*view) == photos; }, 30);
    const double openStall = watchdog.stop();
    QTextStream(stdout) << QStringLiteral("(%1 photos on screen %2 ms after the view was made)\n")
                               .arg(photosShown(*view))
                               .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1);
    report(QStringLiteral("longest main-thread stall opening the listed chat%1")
               .arg(opened ? QString() : QStringLiteral(" (its photos never showed)")),
           openStall, 50, "ms");
    report(QStringLiteral("of which the main thread's own work"), watchdog.longestCpu(), 50, "ms");

    // A photo of 8 MB attached to the next message and sent, until its row shows it and the read-back after
    // the send is done.
    const QString photoPath = QDir(root).filePath(QStringLiteral("photo.png"));
    {
        QFile file(photoPath);
        file.open(QIODevice::WriteOnly);
        file.write(png(noisePhoto(8 * 1024 * 1024, 99)));
    }
    view->viewModel()->attachImageFromFile(photoPath);
    runUntil([] { return false; }, 2.5); // past the read-back's two seconds of quiet
    synchronized = 0;
    timer.restart();
    watchdog.start();
    view->viewModel()->setNewMessage(QStringLiteral("And this one?"));
    view->viewModel()->sendMessage();
    const bool sent = runUntil([&] { return photosShown(*view) == photos + 1 && synchronized > 0; }, 30);
    runUntil([] { return false; }, 0.5);
    const double sendStall = watchdog.stop();
    QTextStream(stdout) << QStringLiteral("(the photo shown and read back %1 ms after the send)\n")
                               .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1);
    report(QStringLiteral("longest main-thread stall sending an 8 MB photo%1")
               .arg(sent ? QString() : QStringLiteral(" (its row or read-back never came)")),
           sendStall, 50, "ms");
    report(QStringLiteral("of which the main thread's own work"), watchdog.longestCpu(), 50, "ms");
    delete view;

    ChatFileWriter::shared().waitForIdle();
    QDir(root).removeRecursively();
    return 0;
}
