// Opening a stored chat of 1,000 mixed Markdown messages in the chat view, and streaming an answer into it at
// 2,000 tokens a second: figures against their budgets.
// Usage: bench_chat_view [message count] [--no-view]   (--no-view: the same stream with no view attached,
// to see what the producer and the event loop cost on their own)
#include "ResidentMemory.h"
#include "chat/Chat.h"
#include "chat/ChatData.h"
#include "chat/ChatStorage.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/MessageView.h"
#include "defaults/UserDefaults.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <ctime>

namespace {

// The verdict is only printed: a figure over budget does not change the exit status, and one
// exactly on the budget still counts as ok.
void report(const QString& what, double value, double budget, const QString& unit)
{
    QTextStream(stdout) << QStringLiteral("%1: %2 %3 (budget %4 %3) %5\n")
                               .arg(what)
                               .arg(value, 0, 'f', 1)
                               .arg(unit)
                               .arg(budget, 0, 'f', 0)
                               .arg(value <= budget ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
}

// Processor time of the whole process, every thread included, so work handed to other threads
// counts too. Only the difference between two calls is used.
double cpuSeconds()
{
    timespec spec{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spec);
    return double(spec.tv_sec) + double(spec.tv_nsec) / 1e9;
}

// Four kinds of text in rotation. The caller gives even numbers to the user and odd ones to the
// assistant, so message 6 (6 % 4 = 2) is a table and task list from the user, and message 7 is
// plain text from the assistant.
QString markdownFor(int i)
{
    switch (i % 4) {
    case 0:
        return QStringLiteral("How do I do step %1 with **bold** and `code`?").arg(i);
    case 1:
        return QStringLiteral("## Answer %1\n\nFirst a paragraph with a [link](https://example.org).\n\n"
                              "```cpp\nint main() {\n    return %1; // done\n}\n```\n")
            .arg(i);
    case 2:
        return QStringLiteral("| a | b |\n|---|---|\n| %1 | x |\n\n- [x] one\n- [ ] two").arg(i);
    default:
        return QStringLiteral("Plain text answer number %1, a little longer so that it wraps over more than "
                              "one line in a narrow window.")
            .arg(i);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    // The switch is recognised only as the second argument, so a message count has to come before
    // it.
    const bool withView = !(argc > 2 && qstrcmp(argv[2], "--no-view") == 0);
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-chat-view"));
    // Clears what a run that ended early may have left behind.
    QDir(root).removeRecursively();
    AppPaths::setRoots({root, root, root});
    UserDefaults defaults(root + QStringLiteral("/defaults.conf"));
    UserDefaults::setShared(&defaults);

    ChatData data;
    data.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    data.name = QStringLiteral("Long chat");
    data.modelName = QStringLiteral("llama3");
    data.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i)
        data.messages.append(Message::make(data.id,
                                           i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                           markdownFor(i), LLMType::Local, data.createdAt->addSecs(i)));
    const QString folder = *ChatStorage::chatsDirectory();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(data.id + QStringLiteral(".json"));
    {
        // The block closes the file, which flushes it, before the chat is read back from this
        // path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(data.encode());
    }
    // Taken once the messages in `data` exist, so they are already part of this baseline.
    const long before = residentKiB();

    // Open: read the file, build the view, paint once.
    QElapsedTimer timer;
    timer.start();
    ChatPtr chat = Chat::fromStored(data, *data.createdAt, path);
    chat->fetchMessages(false);
    ChatTranscriptView view(Scheduler::shared());
    view.resize(700, 800);
    if (withView) {
        view.setChat(chat);
        view.show();
    }
    // Renders the widget at once, without waiting for the event loop, so the paint falls inside
    // the timed span. With --no-view it paints a view that has no chat.
    view.grab();
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    report(QStringLiteral("open %1 messages to first paint").arg(chat->messages().size()), openMs, 300, "ms");

    // Stream: 2,000 tokens a second into a new answer for two seconds.
    Message answer = Message::make(chat->id(), QStringLiteral("assistant"), QString(), LLMType::Local,
                                   data.createdAt->addSecs(count + 1));
    // The answer starts out empty; each token then replaces the message at this last index, so
    // nothing else may be appended while streaming.
    chat->appendMessageDirectly(answer);
    const int index = int(chat->messages().size()) - 1;
    const int tokens = 4000;
    int sent = 0;
    double longestStall = 0;
    QElapsedTimer stall;
    stall.start();
    QTimer watchdog;
    watchdog.setInterval(1);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, double(stall.nsecsElapsed()) / 1e6);
        stall.restart();
    });
    QTimer producer;
    producer.setInterval(1);
    QElapsedTimer clock;
    QString text;
    // Installed on the application, it sees the paint events of every widget, so one refresh of
    // the window can count several times. Returning false lets each event go on to its receiver.
    struct PaintCounter : QObject
    {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    app.installEventFilter(&paints);
    int rowUpdates = 0;
    QObject::connect(&view, &ChatTranscriptView::rowsUpdated, [&] { ++rowUpdates; });
    const double cpuBefore = cpuSeconds();
    QObject::connect(&producer, &QTimer::timeout, [&] {
        // Two tokens per elapsed millisecond, capped at 4,000, which is reached after 2 s. The
        // clock sets the pace, not the number of ticks: if 30 are sent and the next tick comes at
        // 25 ms, 50 are due and the loop sends the missing 20, each as its own replacement.
        const qint64 due = std::min<qint64>(tokens, clock.elapsed() * 2);
        for (; sent < due; ++sent) {
            // Every 40th token is a paragraph break, and the message always carries the whole text
            // so far, not just the new piece.
            text += sent % 40 == 39 ? QStringLiteral("\n\n") : QStringLiteral("word ");
            answer.content = text;
            chat->replaceMessage(index, answer);
        }
        if (sent >= tokens)
            app.quit();
    });
    clock.start();
    // Restarted so that the setup since its first start is not counted as a stall.
    stall.restart();
    watchdog.start();
    producer.start();
    app.exec();
    // Seconds over tokens, in microseconds: 0.2 s for 4,000 tokens would be 50 µs each.
    const double cpuPerToken = (cpuSeconds() - cpuBefore) / tokens * 1e6;
    QTextStream(stdout)
        << QStringLiteral("(%1 paints, %2 row updates while streaming)\n").arg(paints.count).arg(rowUpdates);
    report(QStringLiteral("longest event-loop stall while streaming 2,000 tokens/s"), longestStall, 50, "ms");
    report(QStringLiteral("CPU per streamed token"), cpuPerToken, 100, "µs");
    const long after = residentKiB();
    report(QStringLiteral("resident memory with the chat open"), double(after) / 1024.0, 200, "MB");
    QTextStream(stdout)
        << QStringLiteral("(resident before opening: %1 MB)\n").arg(double(before) / 1024.0, 0, 'f', 1);
    QDir(root).removeRecursively();
    return 0;
}
