#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QtTest>

// While anything listens on the accessibility bus, Qt hands each key to the bus's registry and delivers it
// when the registry answers; a key whose widget is gone by then is never freed, which the leak checker
// reports. The registry answers in order, so once a key sent after them has arrived, all of them have.
namespace KeyArrival {

inline void waitForAll()
{
    struct Arrival : QObject
    {
        bool arrived = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
                return false;
            arrived = event->type() == QEvent::KeyRelease;
            return true;
        }
    } arrival;
    QWidget sink;
    sink.installEventFilter(&arrival);
    QTest::keyClick(&sink, Qt::Key_F35);
    if (!QTest::qWaitFor([&arrival] { return arrival.arrived; }))
        qWarning("A key sent to the application has not arrived: Qt may report its copy as leaked.");
}

} // namespace KeyArrival
