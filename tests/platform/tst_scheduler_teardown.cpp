#include "scheduler/QtScheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtTest>

#include <memory>

// The application's scheduler outlives the application object. Work still pending at quit can own Qt objects
// (a chat waiting for its delayed sync, say); they must end while the application still exists.
class SchedulerTeardownTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pendingWorkEndsWithTheApplication()
    {
        QtScheduler scheduler;
        std::weak_ptr<QObject> held;
        bool endedWithApplication = false;
        {
            int argc = 1;
            char name[] = "tst_scheduler_teardown";
            char* argv[] = {name, nullptr};
            QCoreApplication application(argc, argv);
            auto object = std::make_shared<QObject>();
            QObject::connect(object.get(), &QObject::destroyed,
                             [&] { endedWithApplication = QCoreApplication::instance() != nullptr; });
            QCoreApplication::postEvent(object.get(), new QEvent(QEvent::User));
            held = object;
            scheduler.after(60, nullptr, [object] {});
            scheduler.every(60, nullptr, [object] {});
        }
        QVERIFY(held.expired());
        QVERIFY(endedWithApplication);
    }
};

QTEST_APPLESS_MAIN(SchedulerTeardownTest)
#include "tst_scheduler_teardown.moc"
