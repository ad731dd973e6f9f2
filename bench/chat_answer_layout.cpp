// Showing one hostile or very large answer in the chat view: the longest time the main thread goes without
// returning to its event loop, against the budget of 100 ms, for each kind of answer.
// Usage: bench_chat_answer_layout [case]   (cases: prose, quotes, code, table; all when none is named)
#include "chat/Chat.h"
#include "chat/Message.h"
#include "chat_ui/ChatTranscriptView.h"
#include "defaults/UserDefaults.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr double kBudgetMs = 100;

QString proseAnswer()
{
    // About 1 MB of an ordinary answer: headings, paragraphs, lists, a table and code, over and over.
    const QString part = QStringLiteral(
        "## Step %1\n\nA paragraph with **bold**, `code` and a [link](https://example.org) that runs on "
        "long enough to wrap over a few lines in the window.\n\n1. First\n2. Second\n   - nested\n\n"
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n```python\nprint(%1)\n```\n\n> A quoted remark.\n\n");
    QString text;
    for (int i = 0; text.size() < 1'000'000; ++i)
        text += part.arg(i);
    return text;
}

QString nestedQuotes()
{
    return QString(20000, u'>') + QStringLiteral(" deep\n");
}

QString hugeCode()
{
    QString text = QStringLiteral("```c\n");
    for (int i = 0; text.size() < 5'000'000; ++i)
        text += QStringLiteral("int value%1 = %1; // a line of generated code\n").arg(i);
    return text + QStringLiteral("```\n");
}

QString wideTable()
{
    QStringList header, rule, row;
    for (int c = 0; c < 3000; ++c) {
        header << QStringLiteral("h%1").arg(c);
        rule << QStringLiteral("---");
        row << QString::number(c);
    }
    QString text = QStringLiteral("| ") + header.join(QStringLiteral(" | ")) + QStringLiteral(" |\n|") +
                   rule.join(u'|') + QStringLiteral("|\n");
    for (int r = 0; r < 5; ++r)
        text += QStringLiteral("| ") + row.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    return text;
}

// Shows the answer in a transcript and runs the event loop for `seconds`, timing every gap between two
// ticks of a 1 ms timer: the longest gap is the longest the window could not react.
double longestStallMs(const QString& answer, double seconds)
{
    ManualScheduler scheduler;
    const ChatPtr chat = Chat::create(
        QStringLiteral("bench"), QStringLiteral("llama3"),
        {Message::make(QStringLiteral("bench"), QStringLiteral("user"), QStringLiteral("Show me"),
                       LLMType::Local, QDateTime::currentDateTimeUtc())},
        QDateTime::currentDateTimeUtc());
    ChatTranscriptView view(scheduler);
    view.resize(900, 700);
    view.setChat(chat);
    view.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    double longest = 0;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(0, &view, [&] {
        chat->appendMessageDirectly(Message::make(chat->id(), QStringLiteral("assistant"), answer,
                                                  LLMType::Local, QDateTime::currentDateTimeUtc()));
    });
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    clock.start();
    tick.start();
    loop.exec();
    return longest;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-chat-answer-layout"));
    QDir(root).removeRecursively();
    AppPaths::setRoots({root, root, root});
    UserDefaults defaults(root + QStringLiteral("/defaults.conf"));
    UserDefaults::setShared(&defaults);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QList<std::pair<QString, std::function<QString()>>> cases = {
        {QStringLiteral("prose"), proseAnswer},
        {QStringLiteral("quotes"), nestedQuotes},
        {QStringLiteral("code"), hugeCode},
        {QStringLiteral("table"), wideTable},
    };
    bool within = true;
    for (const auto& [name, make] : cases) {
        if (!only.isEmpty() && only != name)
            continue;
        const QString answer = make();
        const double stall = longestStallMs(answer, 4.0);
        within = within && stall <= kBudgetMs;
        QTextStream(stdout) << QStringLiteral(
                                   "%1 (%2 KB): longest main-thread stall %3 ms (budget %4 ms) %5\n")
                                   .arg(name)
                                   .arg(answer.toUtf8().size() / 1024)
                                   .arg(stall, 0, 'f', 1)
                                   .arg(kBudgetMs, 0, 'f', 0)
                                   .arg(stall <= kBudgetMs ? QStringLiteral("ok")
                                                           : QStringLiteral("OVER BUDGET"));
    }
    return within ? 0 : 1;
}
