// The main window with 10,000 stored chats: the time until the sidebar, the first page of the chats list and
// the selected chat are on screen, and scrolling the list to its end until every chat is listed. Usage:
// bench_main_window [chat count]
#include "ResidentMemory.h"
#include "chat/ChatData.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "main_window/ChatDetailView.h"
#include "main_window/ChatListModel.h"
#include "main_window/ChatsView.h"
#include "main_window/ContentView.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTextStream>

namespace {

// Only prints the verdict. The exit code is worked out separately at the end of main, so a new
// budget has to be added there too if it should fail the run.
void report(const char* what, double ms, double budgetMs)
{
    QTextStream(stdout) << QStringLiteral("%1: %2 ms (budget %3 ms) %4\n")
                               .arg(QLatin1String(what))
                               .arg(ms, 0, 'f', 1)
                               .arg(budgetMs, 0, 'f', 0)
                               .arg(ms <= budgetMs ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
}

// Writes each chat to a file named after its id, with six messages that alternate between user and
// assistant, beginning with the user.
void storeChats(const QString& folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        ChatData data;
        data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        data.name = QStringLiteral("Chat %1").arg(i);
        data.modelName = QStringLiteral("llama3:latest");
        // One second apart, so no two chats share a creation time and the highest number is the
        // newest: chat 9999 is dated 02:46:39 on that day.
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
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // toInt() gives 0 for an argument that is not a number.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-main-window"));
    // Clears what a run that stopped early left behind; its chats would otherwise be listed too
    // and break the comparison with count.
    QDir(root).removeRecursively();
    // The roots are set before the chats directory is asked for, so that the generated chats go
    // into the benchmark's own folder.
    AppPaths::setRoots({root, root, root});
    storeChats(*ChatStorage::chatsDirectory(), count);
    // The previous start of the app left the chats' index behind; the first start after an upgrade reads
    // every file once instead (bench_chat_loading measures that).
    QElapsedTimer indexTimer;
    // Listing the files here builds the index outside the launch timer, so its cost is printed on
    // its own and is not part of the first screen.
    indexTimer.start();
    if (!ChatStorage::listChatFiles())
        return 1;
    QTextStream(stdout) << QStringLiteral("index built from every chat file, before the launch: %1 ms\n")
                               .arg(double(indexTimer.nsecsElapsed()) / 1e6, 0, 'f', 1);
    UserDefaults defaults(root + QStringLiteral("/defaults.conf"));
    defaults.set(DefaultsKeys::isChatEnabled, true);

    QElapsedTimer timer;
    // Started before the folder manager and the window are constructed, so building and showing
    // them count towards the first screen. Creating the QApplication does not.
    timer.start();
    FolderManager folders;
    ContentView view({defaults, NotificationCenter::defaultCenter(), Scheduler::shared(), folders, nullptr,
                      nullptr, nullptr, true, nullptr, nullptr},
                     {});
    view.resize(1300, 800);
    view.show();
    double storedRead = 0;
    // Connected before start(), so the signal cannot be missed. The value stays 0 if it never
    // comes.
    QObject::connect(&folders, &FolderManager::localChatsLoaded, &folders,
                     [&] { storedRead = double(timer.nsecsElapsed()) / 1e6; });
    folders.start();
    // Looks both columns up again on each call, since the cast gives null as long as a column
    // holds nothing or a view of another type. A listed chat alone is not enough: the detail view
    // must also have a chat and be visible.
    const auto filled = [&] {
        auto* chats = qobject_cast<ChatsView*>(view.contentColumn());
        auto* detail = qobject_cast<ChatDetailView*>(view.detailColumn());
        return chats && chats->model()->chatCount() > 0 && detail && detail->chat() && detail->isVisible();
    };
    // Handles events in short turns so that the condition is tested often. Giving up after 30 s
    // leaves a time far over the 700 ms limit, so the run still fails.
    while (!filled() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const double firstScreen = double(timer.nsecsElapsed()) / 1e6;
    auto* chats = qobject_cast<ChatsView*>(view.contentColumn());
    QTextStream(stdout) << count << " stored chats, " << (chats ? chats->model()->chatCount() : 0)
                        << " on the first screen\n";
    report("main window filled (sidebar, first page, selected chat)", firstScreen, 700);
    // Listing the stored chats before the first page is the folder manager's part; the rest is the window's.
    QTextStream(stdout) << QStringLiteral("  of which the folder manager listing the stored chats: %1 ms\n")
                               .arg(storedRead, 0, 'f', 1);
    QTextStream(stdout) << QStringLiteral("resident memory with the window filled: %1 MiB\n")
                               .arg(double(residentKiB()) / 1024, 0, 'f', 1);

    // The wait can time out without a chats view, and everything below uses it. The folder left
    // behind is removed by the next run.
    if (!chats)
        return 1;
    QElapsedTimer scrolling;
    scrolling.start();
    // Reaching the bottom makes the list view ask its model for the next page, and processing
    // events lets that page arrive and be laid out before the next jump. The time limit ends the
    // loop if pages stop coming.
    while (chats->model()->canFetchMore({}) && scrolling.elapsed() < 60000) {
        chats->list()->scrollToBottom();
        QCoreApplication::processEvents();
    }
    // Compared for equality, so a chat listed twice fails the run just as a missing one does.
    const int listed = chats->model()->chatCount();
    QTextStream(stdout) << "scrolled to the end: " << listed << " of " << count << " chats listed "
                        << (listed == count ? "ok" : "MISSING CHATS") << "\n";
    report("scroll the list to its end", double(scrolling.nsecsElapsed()) / 1e6, 5000);
    QTextStream(stdout) << QStringLiteral("resident memory with every chat listed: %1 MiB\n")
                               .arg(double(residentKiB()) / 1024, 0, 'f', 1);
    QDir(root).removeRecursively();
    // The scrolling time is reported but does not affect the exit code. The 700 here repeats the
    // budget given to report() above, and the two have to change together.
    return listed == count && firstScreen <= 700 ? 0 : 1;
}
