// The warm-up begun before the application object, as Talvo starts: whatever other threads use Qt before the
// application exists, the thread that makes the application stays Qt's main thread.
#include "app/StartupWarmUp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QtTest>

#include <latch>
#include <thread>

namespace {

// Counts the events an application-wide filter is shown.
class EventCounter : public QObject
{
public:
    int seen = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        ++seen;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class StartupWarmUpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The platform's event reader (the X server's, on its own thread) wakes the dispatcher Qt names for its
    // main thread when events arrive: any other, and a click, a key or a window manager's close waits for the
    // application's next timer.
    void theEventsOfTheWindowSystemWakeTheApplication()
    {
        QVERIFY(QAbstractEventDispatcher::instance());
        QCOMPARE(QCoreApplication::eventDispatcher(), QAbstractEventDispatcher::instance());
    }

    // The main window finds its first painted frame through such a filter.
    void anApplicationWideFilterSeesTheApplicationsEvents()
    {
        EventCounter counter;
        qApp->installEventFilter(&counter);
        QObject receiver;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &event);
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.seen, 1);
    }
};

int main(int argc, char* argv[])
{
    StartupWarmUp warmUp;
    // A thread that uses Qt before the application exists, as the warm-up's reading of the sign-in does (it
    // loads its library through Qt), made to come first and to last until the application is made.
    std::latch used(1);
    std::latch applicationMade(1);
    std::jthread early([&] {
        QObject object;
        used.count_down();
        applicationMade.wait();
    });
    used.wait();
    QApplication app(argc, argv);
    applicationMade.count_down();
    StartupWarmUpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup_warmup.moc"
