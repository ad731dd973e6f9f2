// 10,000 stored chats: from the files on disk to the first page of the list, with the listing's index cold
// (every file read) and warm; opening one chat; paging to the end; a scan of every message; and the resident
// memory once every chat is listed. Usage: bench_chat_loading [chat count]
#include "ResidentMemory.h"
#include "chat/ChatData.h"
#include "chat/ChatIndex.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>

namespace {

int missed = 0;

void report(const QString& what, double value, double budget, const char* unit = "ms")
{
    if (value > budget)
        ++missed;
    QTextStream(stdout) << QStringLiteral("%1: %2 %3 (budget %4 %3) %5\n")
                               .arg(what)
                               .arg(value, 0, 'f', 1)
                               .arg(QLatin1String(unit))
                               .arg(budget, 0, 'f', 1)
                               .arg(value <= budget ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
}

void info(const QString& what, double ms)
{
    QTextStream(stdout) << QStringLiteral("%1: %2 ms\n").arg(what).arg(ms, 0, 'f', 1);
}

// In a child process, so that the memory the generator used is not counted as the list's.
void generate(const QString& folder, int count)
{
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
        if (file.open(QIODevice::WriteOnly))
            file.write(data.encode());
    }
}

// From start() to the first page, with a fresh folder manager as at application start.
double firstPage(FolderManager& manager)
{
    QEventLoop loop;
    QObject::connect(&manager, &FolderManager::localChatsLoaded, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    manager.start();
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// What the shell's tools take to read what the listing reads: the size and times of every chat file
// (find) and the index (cat), process starts included, best of five.
double toolsTime(const QString& folder)
{
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QProcess tools;
        tools.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        tools.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("find \"$1\" -maxdepth 1 -name '*.json' -printf '%s %T@ %C@ %i\\n' && "
                                    "cat \"$1/$2\""),
                     QStringLiteral("sh"), folder, ChatIndex::fileName()});
        tools.waitForFinished(-1);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--generate") == 0) {
        generate(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
        return 0;
    }
    if (argc == 3 && qstrcmp(argv[1], "--memory") == 0) {
        const QString root = QString::fromLocal8Bit(argv[2]);
        AppPaths::setRoots({root, root, root});
        const long start = residentKiB();
        FolderManager manager;
        firstPage(manager);
        while (manager.chatLoader()->hasMoreContent())
            manager.chatLoader()->loadNextPage();
        QTextStream(stdout) << start << ' ' << residentKiB() << '\n';
        return 0;
    }
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-chat-loading"));
    QDir(root).removeRecursively();
    AppPaths::setRoots({root, root, root});
    const QString folder = *ChatStorage::chatsDirectory();
    if (QProcess::execute(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--generate"), folder, QString::number(count)}) != 0)
        return 1;

    // Cold: no index yet, so every file is read and checked, in parallel, and the index is written.
    QList<double> cold;
    for (int run = 0; run < 3; ++run) {
        QFile::remove(QDir(folder).filePath(ChatIndex::fileName()));
        FolderManager manager;
        cold.append(firstPage(manager));
    }
    // Warm: as at every start after the first.
    QList<double> warm;
    for (int run = 0; run < 5; ++run) {
        FolderManager manager;
        warm.append(firstPage(manager));
    }

    FolderManager manager;
    const double shown = firstPage(manager);
    QTextStream(stdout) << count << " stored chats, " << manager.allFolder()->chats().size()
                        << " on the first page\n";
    report(QStringLiteral("first page, index warm (median of 5)"), median(warm), 100);
    info(QStringLiteral("first page, no index: every file read and the index built (median of 3)"),
         median(cold));
    const double tools = toolsTime(folder);
    const double best = *std::min_element(warm.cbegin(), warm.cend());
    info(QStringLiteral("first page, index warm, best of 5"), best);
    info(QStringLiteral("find reading every chat file's size and times, then cat of the index, best of 5"),
         tools);
    QTextStream(stdout) << QStringLiteral("first page against those tools: %1x (budget 1.5x) %2\n")
                               .arg(best / tools, 0, 'f', 2)
                               .arg(best <= 1.5 * tools ? QStringLiteral("ok")
                                                        : QStringLiteral("OVER BUDGET"));
    if (best > 1.5 * tools)
        ++missed;

    // Opening a chat from the middle of the list: its messages come from its file alone.
    manager.chatLoader()->loadNextPage();
    const ChatPtr chat = manager.allFolder()->chats().at(30);
    QElapsedTimer openTimer;
    openTimer.start();
    manager.selectChat(chat);
    const double open = double(openTimer.nsecsElapsed()) / 1e6;
    report(QStringLiteral("open one chat (%1 messages)").arg(chat->messages().size()), open, 50);

    QElapsedTimer pageTimer;
    pageTimer.start();
    while (manager.chatLoader()->hasMoreContent())
        manager.chatLoader()->loadNextPage();
    report(QStringLiteral("page to the end (%1 chats listed)").arg(manager.allFolder()->chats().size()),
           double(pageTimer.nsecsElapsed()) / 1e6, 2000);
    if (manager.allFolder()->chats().size() != count) {
        QTextStream(stdout) << "MISSING CHATS\n";
        ++missed;
    }
    // Memory in a fresh process that only lists and pages, as the app does; this one made and dropped several
    // folder managers above.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), root});
    child.waitForFinished(-1);
    const QList<QByteArray> kib = child.readAllStandardOutput().trimmed().split(' ');
    const long start = kib.value(0).toLong();
    const long listed = kib.value(1).toLong();
    report(QStringLiteral("resident memory with every chat listed"), double(listed) / 1024, 80, "MiB");
    QTextStream(stdout) << QStringLiteral("  of which the listed chats: %1 MiB (%2 bytes per chat)\n")
                               .arg(double(listed - start) / 1024, 0, 'f', 1)
                               .arg((listed - start) * 1024 / std::max(1, count));

    QElapsedTimer scanTimer;
    scanTimer.start();
    const QList<ChatPtr> found =
        manager.chatsWithMessage([](const Message& message) { return message.content.endsWith(u"5"); });
    info(QStringLiteral("scan every message of every chat, in parallel (%1 found)").arg(found.size()),
         double(scanTimer.nsecsElapsed()) / 1e6);
    QTextStream(stdout) << "shown " << shown << " ms in the measured run\n";
    QDir(root).removeRecursively();
    return missed == 0 ? 0 : 1;
}
