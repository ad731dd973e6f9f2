// Loading and paging 10,000 stored chats: figures against their budgets, and the memory the chats take.
// Usage: bench_chat_loading [chat count]
#include "chat/ChatData.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int missed = 0;

void report(const char* what, double ms, double budgetMs)
{
    if (ms > budgetMs)
        ++missed;
    QTextStream(stdout) << QStringLiteral("%1: %2 ms (budget %3 ms) %4\n")
                               .arg(QLatin1String(what))
                               .arg(ms, 0, 'f', 1)
                               .arg(budgetMs, 0, 'f', 0)
                               .arg(ms <= budgetMs ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-chat-loading"));
    QDir(root).removeRecursively();
    AppPaths::setRoots({root, root, root});
    const QString folder = *ChatStorage::chatsDirectory();
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        ChatData data;
        data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        data.name = QStringLiteral("Chat %1").arg(i);
        data.modelName = QStringLiteral("llama3:latest");
        data.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
        for (int m = 0; m < 6; ++m) {
            data.messages.append(
                Message::make(data.id, m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                              QStringLiteral("A message of ordinary length, about one sentence. %1").arg(m),
                              LLMType::Local, *data.createdAt));
        }
        QFile file(QDir(folder).filePath(data.id + QStringLiteral(".json")));
        file.open(QIODevice::WriteOnly);
        file.write(data.encode());
    }

    const long before = residentKiB();
    FolderManager manager;
    QEventLoop loop;
    QObject::connect(&manager, &FolderManager::localChatsLoaded, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    manager.start();
    loop.exec();
    const double firstPage = double(timer.nsecsElapsed()) / 1e6;
    while (manager.chatLoader()->hasMoreContent())
        manager.chatLoader()->loadNextPage();
    const double allPages = double(timer.nsecsElapsed()) / 1e6;
    const long after = residentKiB();

    QTextStream(stdout) << count << " stored chats, " << manager.allFolder()->chats().size() << " listed\n";
    // What a user waits for: from the files on disk to the first page of the list.
    report("read all chats and show the first page", firstPage, 100);
    report("page through all of them", allPages, 2000);

    QElapsedTimer pageTimer;
    pageTimer.start();
    QCoreApplication::processEvents();
    manager.chatLoader()->loadInitialContent(); // within 2 s of the first: refused, so measure a fresh loader
    ContentLoader<ChatPtr> loader(
        [&](int offset, int n) -> Result<QList<ChatPtr>> {
            return contentPage(manager.allFolder()->chats(), offset, n);
        },
        {}, {}, [](const ChatPtr& chat) { return chat->id(); });
    pageTimer.restart();
    loader.loadInitialContent();
    report("first page of the loaded chats", double(pageTimer.nsecsElapsed()) / 1e6, 100);
    QTextStream(stdout) << "memory of the loaded chats: " << (after - before) / 1024 << " MiB ("
                        << (after - before) * 1024 / std::max(1, count) << " bytes per chat)\n";
    QDir(root).removeRecursively();
    return missed == 0 ? 0 : 1;
}
