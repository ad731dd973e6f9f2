// Showing one hostile or very large answer in the chat view: the longest time the main thread goes without
// returning to its event loop, against the budget of 100 ms, for each kind of answer, from its arrival until
// it is shown in full (watched for 30 s at most); also how long that took.
// Usage: bench_chat_answer_layout [case]   (cases: ordinary, prose, quotes, code, table; all when none is
// named). With TALVO_BENCH_PHASES set it also prints how long parsing each answer takes.
#include "chat/Chat.h"
#include "chat/Message.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/MarkdownRenderer.h"
#include "chat_ui/MarkdownView.h"
#include "defaults/UserDefaults.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace {

constexpr double kBudgetMs = 100;
// How long one answer is watched at most.
constexpr int kLimitSeconds = 30;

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

double threadCpuMs()
{
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return double(spec.tv_sec) * 1e3 + double(spec.tv_nsec) / 1e6;
}

struct Stall
{
    double cpuMs = 0;       // main-thread processor time between two turns of the event loop
    double wallMs = 0;      // the same gap on the clock (longer on a busy machine)
    double completeMs = -1; // when the whole answer was shown (-1: not within the limit)
};

// Shows the answer in a transcript and runs the event loop for `seconds`, timing every gap between two
// ticks of a 1 ms timer: the longest gap is the longest the window could not react. The gap is counted in
// the main thread's processor time, which other programs on the machine do not lengthen.
Stall longestStall(const QString& answer, double seconds)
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
    // Warm up (fonts, styles, the first rich text): an ordinary answer is shown before the measured one.
    chat->appendMessageDirectly(
        Message::make(chat->id(), QStringLiteral("assistant"),
                      QStringLiteral("Sure:\n\n```c\nint x;\n```\n\n| a |\n|---|\n| 1 |\n\n> q"),
                      LLMType::Local, QDateTime::currentDateTimeUtc()));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    QElapsedTimer clock;
    Stall longest;
    qint64 last = 0;
    double lastCpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpu = threadCpuMs();
        longest.wallMs = std::max(longest.wallMs, double(now - last) / 1e6);
        longest.cpuMs = std::max(longest.cpuMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    });
    QEventLoop loop;
    // Runs until the answer is built in full (and a little longer, for its last layouts), or the limit.
    QTimer done;
    done.setInterval(50);
    QList<MarkdownView*> views;
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        const bool complete =
            std::all_of(views.begin(), views.end(), [](const MarkdownView* v) { return v->isComplete(); });
        if (complete && longest.completeMs < 0)
            longest.completeMs = double(clock.elapsed());
        if (longest.completeMs >= 0 && clock.elapsed() > longest.completeMs + 500)
            loop.quit();
    });
    QTimer::singleShot(0, &view, [&] {
        chat->appendMessageDirectly(Message::make(chat->id(), QStringLiteral("assistant"), answer,
                                                  LLMType::Local, QDateTime::currentDateTimeUtc()));
        views = view.findChildren<MarkdownView*>();
        done.start();
    });
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    clock.start();
    lastCpu = threadCpuMs();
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
        {QStringLiteral("ordinary"),
         [] {
             return proseAnswer().left(8000);
         }},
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
        if (qEnvironmentVariableIsSet("TALVO_BENCH_PHASES")) {
            QElapsedTimer phase;
            phase.start();
            const auto segments = MarkdownRenderer::render(answer);
            QTextStream(stdout) << name << ": render " << phase.elapsed() << " ms, " << segments.size()
                                << " segments\n";
        }
        const Stall stall = longestStall(answer, kLimitSeconds);
        within = within && stall.cpuMs <= kBudgetMs;
        QTextStream(stdout) << QStringLiteral("%1 (%2 KB): longest main-thread stall %3 ms (budget %4 ms) %5 "
                                              "[%6 ms on the clock; shown in full after %7]\n")
                                   .arg(name)
                                   .arg(answer.toUtf8().size() / 1024)
                                   .arg(stall.cpuMs, 0, 'f', 1)
                                   .arg(kBudgetMs, 0, 'f', 0)
                                   .arg(stall.cpuMs <= kBudgetMs ? QStringLiteral("ok")
                                                                 : QStringLiteral("OVER BUDGET"))
                                   .arg(stall.wallMs, 0, 'f', 1)
                                   .arg(stall.completeMs >= 0
                                            ? QStringLiteral("%1 ms").arg(stall.completeMs, 0, 'f', 0)
                                            : QStringLiteral("more than %1 s").arg(kLimitSeconds));
    }
    return within ? 0 : 1;
}
