#include "app/wiring/QuitLastFiles.h"

#include "dictation/AudioRecordingService.h"
#include "scheduler/Scheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

void QuitLastFiles::finishNow(AudioRecordingService& recorder, const std::function<bool()>& onTheirWay)
{
    if (!onTheirWay())
        return;
    recorder.finishStoppedNow();
    // Events are taken one by one: a session's end may have told every event loop to exit.
    QObject context;
    bool limitReached = false;
    Scheduler::shared().after(limit, &context, [&limitReached] { limitReached = true; });
    while (onTheirWay() && !limitReached)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
