// A note's chat panel with 10,000 stored chats: the main thread's time to look up the stored chat of a note
// that has one, and from a new note's chat set-up to its new chat (which looks for a chat bound to the note
// first), and how many stored chats that made into chat objects. The first set-up is reported on its own: it
// is the one that would pay for making every chat. Then a "synchronized" post with the chats list shown,
// which looks for chat files new to the process: the longest stall of the main thread until they are listed.
// Usage: bench_note_chat [count]
#include "chat/ChatCreationService.h"
#include "chat/ChatData.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatService.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "main_window/ChatsController.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

// The note whose chat is the oldest stored chat: on the last page, so only the chats index finds it early.
const QString kNoteWithAChat = QStringLiteral("0BEC0B1D-0000-4000-8000-000000000001");

// In a child process, as the chats were written by earlier runs of the application.
void generate(const QString& folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        ChatData data;
        data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        data.name = QStringLiteral("Chat %1").arg(i);
        if (i == 0)
            data.associatedMeetingNoteId = kNoteWithAChat;
        data.modelName = QStringLiteral("llama3:latest");
        data.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
        for (int m = 0; m < 20; ++m) {
            data.messages.append(Message::make(
                data.id, m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                QStringLiteral("A message of ordinary length, about two sentences, as people write them "
                               "to a model and get back. It goes on a little longer than that. %1")
                    .arg(m)
                    .repeated(5),
                LLMType::Local, *data.createdAt));
        }
        QFile file(QDir(folder).filePath(data.id + QStringLiteral(".json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(data.encode());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--generate") == 0) {
        generate(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
        return 0;
    }
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-note-chat"));
    QDir(root).removeRecursively();
    AppPaths::setRoots({root, root, root});
    const QString folder = *ChatStorage::chatsDirectory();
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--generate"), folder, QString::number(count)}) != 0)
        return 1;

    FolderManager manager;
    {
        QEventLoop loop;
        QObject::connect(&manager, &FolderManager::localChatsLoaded, &loop, &QEventLoop::quit);
        manager.start();
        loop.exec();
    }
    ChatService chats;
    ChatCreationService creation(chats);
    creation.setFolderManager(&manager);
    manager.setChatCreation(&creation);

    // The chat of a note that has one, stored beyond the pages loaded: what showing that note looks up.
    double lookup = 0;
    bool foundIt = false;
    {
        NoteChatViewModel model(&creation);
        model.setFolderManager(&manager);
        QElapsedTimer timer;
        timer.start();
        const ChatPtr chat = model.findExistingChat(kNoteWithAChat);
        lookup = double(timer.nsecsElapsed()) / 1e6;
        foundIt = chat && chat->associatedMeetingNoteId() == kNoteWithAChat;
    }

    QList<double> samples;
    for (int run = 0; run < 5; ++run) {
        NoteChatViewModel model(&creation);
        model.setFolderManager(&manager);
        const QString noteId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QEventLoop loop;
        QObject::connect(&model, &NoteChatViewModel::chatChanged, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        model.setupChatForNote(noteId, QStringLiteral("Plan"), false);
        const double setup = double(timer.nsecsElapsed()) / 1e6;
        if (!model.chat())
            loop.exec();
        samples.append(setup);
    }
    const double first = samples.first();
    std::sort(samples.begin(), samples.end());
    const double median = samples.at(samples.size() / 2);
    const double budget = 16;
    // The first page and the note's chat, nothing else: a note's chats are found through the index's note
    // links.
    const qsizetype made = manager.storedChatsMade();
    const qsizetype madeBudget = 21;
    const auto verdict = [](bool ok) {
        return ok ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET");
    };
    const double lookupBudget = 2;
    QTextStream(stdout) << QStringLiteral("%1 stored chats\n").arg(count);
    QTextStream(stdout) << QStringLiteral(
                               "a note's stored chat looked up on the main thread: %1 ms (budget %2 ms) "
                               "%3%4\n")
                               .arg(lookup, 0, 'f', 2)
                               .arg(lookupBudget, 0, 'f', 0)
                               .arg(verdict(lookup <= lookupBudget && foundIt))
                               .arg(foundIt ? QString() : QStringLiteral(", not found"));
    QTextStream(stdout) << QStringLiteral(
                               "the first note's chat set-up on the main thread: %1 ms (budget %2 ms) "
                               "%3\n")
                               .arg(first, 0, 'f', 2)
                               .arg(budget, 0, 'f', 0)
                               .arg(verdict(first <= budget));
    QTextStream(stdout) << QStringLiteral("a new note's chat set-up on the main thread (median of 5): %1 ms "
                                          "(budget %2 ms) %3\n")
                               .arg(median, 0, 'f', 2)
                               .arg(budget, 0, 'f', 0)
                               .arg(verdict(median <= budget));
    QTextStream(stdout) << QStringLiteral("stored chats made into chat objects: %1 (budget %2) %3\n")
                               .arg(made)
                               .arg(madeBudget)
                               .arg(verdict(made <= madeBudget));

    // A chat written by another program, then "synchronized" with no chat named, as the list follows it.
    {
        ChatData data;
        data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        data.name = QStringLiteral("Written elsewhere");
        data.modelName = QStringLiteral("llama3:latest");
        data.createdAt = QDateTime::currentDateTimeUtc();
        QFile file(QDir(folder).filePath(data.id + QStringLiteral(".json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(data.encode());
    }
    ChatsController list(manager, NotificationCenter::defaultCenter(), Scheduler::shared(), &creation);
    list.observeChatChanged();
    const int before = int(manager.allFolder()->chats().size());
    double longestStall = 0;
    QElapsedTimer stall;
    QTimer watchdog;
    watchdog.setInterval(5);
    QEventLoop listed;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, double(stall.nsecsElapsed()) / 1e6);
        stall.restart();
        if (manager.allFolder()->chats().size() > before)
            listed.quit();
    });
    QTimer::singleShot(30000, &listed, &QEventLoop::quit);
    stall.start();
    watchdog.start();
    NotificationCenter::defaultCenter().post(ChatNotifications::chatChanged,
                                             {{QStringLiteral("action"), QStringLiteral("synchronized")}});
    listed.exec();
    longestStall = std::max(longestStall, double(stall.nsecsElapsed()) / 1e6);
    const bool found = manager.allFolder()->chats().size() > before;
    const double stallBudget = 50;
    QTextStream(stdout) << QStringLiteral("longest main-thread stall while a \"synchronized\" post lists the "
                                          "chats: %1 ms (budget %2 ms) %3%4\n")
                               .arg(longestStall, 0, 'f', 1)
                               .arg(stallBudget, 0, 'f', 0)
                               .arg(verdict(longestStall <= stallBudget && found))
                               .arg(found ? QString() : QStringLiteral(", the new chat was not listed"));
    QTextStream(stdout) << QStringLiteral("stored chats made after it: %1 (budget %2) %3\n")
                               .arg(manager.storedChatsMade())
                               .arg(madeBudget)
                               .arg(verdict(manager.storedChatsMade() <= madeBudget));

    QDir(root).removeRecursively();
    return lookup <= lookupBudget && foundIt && first <= budget && median <= budget && made <= madeBudget &&
                   found && longestStall <= stallBudget && manager.storedChatsMade() <= madeBudget
               ? 0
               : 1;
}
