// A note's chat panel with 10,000 stored chats: the main thread's time from a new note's chat set-up to its
// new chat, which searches every known chat for one bound to the note first. Usage: bench_note_chat [count]
#include "chat/ChatCreationService.h"
#include "chat/ChatData.h"
#include "chat/ChatService.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>

namespace {

// In a child process, as the chats were written by earlier runs of the application.
void generate(const QString& folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        ChatData data;
        data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        data.name = QStringLiteral("Chat %1").arg(i);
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
    std::sort(samples.begin(), samples.end());
    const double median = samples.at(samples.size() / 2);
    const double budget = 16;
    QTextStream(stdout)
        << QStringLiteral("%1 stored chats, %2 known\n").arg(count).arg(manager.knownChats().size());
    QTextStream(stdout) << QStringLiteral("a new note's chat set-up on the main thread (median of 5): %1 ms "
                                          "(budget %2 ms) %3\n")
                               .arg(median, 0, 'f', 2)
                               .arg(budget, 0, 'f', 0)
                               .arg(median <= budget ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
    QDir(root).removeRecursively();
    return median <= budget ? 0 : 1;
}
