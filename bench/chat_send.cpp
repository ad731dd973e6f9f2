// A send in a chat holding 30 MB of attached images: how long the main thread stops answering in the second
// and a half after the send (the chat is saved, then read back and merged with what others wrote), against
// its budget.
// Usage: bench_chat_send [megabytes of images]
#include "chat/Chat.h"
#include "chat/ChatData.h"
#include "chat/ChatFileWriter.h"
#include "chat/ChatMessageSender.h"
#include "chat/ChatStorage.h"
#include "chat/ChatViewModel.h"
#include "chat/FolderManager.h"
#include "defaults/UserDefaults.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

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

// Answers as the chat service does up to the start of an answer: the message goes into the chat and is saved.
class StoringSender : public ChatMessageSender
{
public:
    void send(const ChatSendRequest& request, std::function<void(ChatSendOutcome)> done) override
    {
        const Message message = Message::make(request.chat->id(), QStringLiteral("user"), request.content,
                                              LLMType::Local, Scheduler::shared().now());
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

    // Twenty messages, three of them with a photo; images are stored in the file as base64.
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
            QByteArray image(imageBytes, Qt::Uninitialized);
            QRandomGenerator generator{quint32(i)};
            generator.fillRange(reinterpret_cast<quint32*>(image.data()), image.size() / 4);
            message.messageType = MessageType::Image;
            message.imageData = image;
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
    double longestStall = 0;
    QElapsedTimer stall;
    QTimer watchdog;
    watchdog.setInterval(5);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, double(stall.nsecsElapsed()) / 1e6);
        stall.restart();
    });
    int synchronized = 0;
    QObject::connect(&manager, &FolderManager::chatSynchronized, [&] { ++synchronized; });
    QTimer::singleShot(3000, &app, &QApplication::quit);
    stall.start();
    watchdog.start();
    model.setNewMessage(QStringLiteral("And the third one?"));
    model.sendMessage();
    app.exec();
    longestStall = std::max(longestStall, double(stall.nsecsElapsed()) / 1e6);
    QTextStream(stdout)
        << QStringLiteral("(%1 synchronisation read back after the send)\n").arg(synchronized);
    report(QStringLiteral("longest main-thread stall after a send with %1 MB of images").arg(megabytes),
           longestStall, 50, "ms");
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
    QDir(root).removeRecursively();
    return 0;
}
