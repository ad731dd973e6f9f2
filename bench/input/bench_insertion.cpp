// From a routed transcript to the paste keystroke sent, on the real X clipboard and XTest; the clipboard
// restore that follows is not counted. Budget: median under 20 ms, and every phrase's keys sent.
#include "defaults/UserDefaults.h"
#include "input/ClipboardTextInsertion.h"
#include "input/TextInsertionService.h"
#include "keys/InjectedKeys.h"
#include "keys/XTestKeyInjector.h"
#include "scheduler/ManualScheduler.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

class TimedInjector : public KeyInjector
{
public:
    qint64 sentAtNs = 0;
    QElapsedTimer* clock = nullptr;
    InjectedKeys injected;
    XTestKeyInjector real{injected};

    bool send(const KeyChord& chord, QObject* context, std::function<void(bool)> sent,
              std::function<bool()> stillWanted) override
    {
        return real.send(
            chord, context,
            [this, sent](bool ok) {
                sentAtNs = clock->nsecsElapsed();
                if (sent)
                    sent(ok);
            },
            std::move(stillWanted));
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("bench_insertion: needs an X server (DISPLAY)\n");
        return 0;
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.conf")));
    UserDefaults::setShared(&defaults);
    ManualScheduler scheduler;
    Scheduler::setShared(&scheduler);
    QElapsedTimer clock;
    clock.start();
    TimedInjector injector;
    injector.clock = &clock;
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's clipboard"));

    TextInsertionService service(injector);
    QList<double> samples;
    int unsent = 0;
    for (int i = 0; i < 60; ++i) {
        const qint64 start = clock.nsecsElapsed();
        const qint64 before = injector.sentAtNs;
        service.processTranscription(QStringLiteral("this is a dictated phrase number %1").arg(i), true);
        // The paste goes once the focused field has been asked about, off the main thread.
        while (injector.sentAtNs == before && clock.nsecsElapsed() - start < 5'000'000'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (injector.sentAtNs == before)
            ++unsent;
        else
            samples.append(double(injector.sentAtNs - start) / 1e6);
        // No program here reads the paste: its wait ends at the read limit, then the restore runs, both
        // outside the measurement, so each phrase starts with the clipboard free.
        scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds);
        QCoreApplication::processEvents();
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        QCoreApplication::processEvents();
    }
    Scheduler::setShared(nullptr);
    UserDefaults::setShared(nullptr);
    if (unsent > 0 || samples.size() <= 10) {
        std::printf("bench_insertion: %d of 60 phrases sent no paste keys within 5 s (budget: every phrase) "
                    "FAILED\n",
                    unsent);
        return 1;
    }
    samples.remove(0, 10); // warm-up
    std::sort(samples.begin(), samples.end());
    const double median = samples.at(samples.size() / 2);
    std::printf("bench_insertion: transcript to paste sent: median %.2f ms, max %.2f ms (budget: median < 20 "
                "ms) %s\n",
                median, samples.last(), median < 20.0 ? "OK" : "OVER BUDGET");
    return median < 20.0 ? 0 : 1;
}
