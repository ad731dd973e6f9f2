// A phrase dictated into the password entry of a window with 3,000 accessible elements before it: how long
// Talvo's main thread goes without running its event loop while the field is asked what it is. The answer
// comes from the focus the window announced, asked off the main thread; nothing may be typed into the entry.
// Budget: no pause of the main thread over 50 ms in any phrase. Needs an X server and the accessibility bus
// switched on (bench/focused_field.sh provides both).
// Usage: bench_focused_field <gtk_entry_target.py>
#include "accessibility/Accessibility.h"
#include "defaults/UserDefaults.h"
#include "input/TextInsertionService.h"
#include "keys/InjectedKeys.h"
#include "keys/XTestKeyInjector.h"
#include "scheduler/ManualScheduler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb") || argc < 2) {
        std::printf("bench_focused_field: needs an X server and the path of gtk_entry_target.py\n");
        return 0;
    }
    if (!Accessibility::shared().isEnabled()) {
        std::printf("bench_focused_field: needs the accessibility bus switched on\n");
        return 0;
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.conf")));
    UserDefaults::setShared(&defaults);
    ManualScheduler scheduler;
    Scheduler::setShared(&scheduler);
    InjectedKeys injected;
    XTestKeyInjector keys(injected);

    // Talvo runs before the window opens, as on a desktop, and follows the focus from its start.
    (void)Accessibility::shared().lastFocusedElement();
    TextInsertionService service(keys);
    int refused = 0;
    service.accessibilityTextInsertion.setHiddenFieldRefused([&] { ++refused; });

    QProcess target;
    QString typed;
    bool focused = false;
    QObject::connect(&target, &QProcess::readyReadStandardOutput, [&] {
        while (target.canReadLine()) {
            const QByteArray line = target.readLine().trimmed();
            if (line == "focused")
                focused = true;
            else if (line.startsWith("text:") && line != "text:\"\"")
                typed = QString::fromUtf8(line.mid(5));
        }
    });
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(QStringLiteral("/usr/bin/python3"), {QString::fromLocal8Bit(argv[1]), QString(),
                                                      QStringLiteral("password"), QStringLiteral("3000")});
    QElapsedTimer clock;
    clock.start();
    while (!focused && clock.elapsed() < 30000 && target.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!focused) {
        std::printf("bench_focused_field: the password entry did not get the focus\n");
        return 1;
    }

    QElapsedTimer sinceBeat;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longest = std::max(longest, sinceBeat.restart()); });
    QList<qint64> pauses;
    for (int i = 0; i < 20; ++i) {
        longest = 0;
        sinceBeat.start();
        heartbeat.start();
        service.processTranscription(QStringLiteral("my secret phrase number %1").arg(i), true);
        clock.restart();
        while (refused <= i && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        heartbeat.stop();
        if (refused <= i) {
            std::printf("bench_focused_field: phrase %d was not held back from the password entry\n", i);
            return 1;
        }
        pauses.append(std::max(longest, sinceBeat.elapsed()));
    }
    target.terminate();
    target.waitForFinished(3000);
    const qint64 worst = *std::max_element(pauses.cbegin(), pauses.cend());
    const bool ok = worst <= 50 && typed.isEmpty();
    std::printf("bench_focused_field: longest main-thread pause per phrase: max %lld ms over %lld phrases, "
                "typed into the password entry: %s (budget: 50 ms, nothing typed) %s\n",
                static_cast<long long>(worst), static_cast<long long>(pauses.size()),
                typed.isEmpty() ? "nothing" : "TEXT", ok ? "OK" : "OVER BUDGET");
    Scheduler::setShared(nullptr);
    UserDefaults::setShared(nullptr);
    return ok ? 0 : 1;
}
