#pragma once

#include "TestServices.h"
#include "chat/Chat.h"
#include "chat/ChatFileWriter.h"
#include "chat/ChatStorage.h"
#include "defaults/UserDefaults.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

#include <memory>

// A fresh world for one test: its own data folder, defaults, notification centre and virtual clock.
class ChatTestEnvironment
{
public:
    explicit ChatTestEnvironment(const QString& name)
        : root(TestServices::scratchDir(name))
        , defaults(root + QStringLiteral("/defaults.conf"))
    {
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        UserDefaults::setShared(&defaults);
        NotificationCenter::setDefaultCenter(&center);
        Scheduler::setShared(&scheduler);
    }
    ~ChatTestEnvironment()
    {
        settle();
        ChatFileWriter::shared().waitForIdle();
        Scheduler::setShared(nullptr);
        NotificationCenter::setDefaultCenter(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
    }

    QString chatsDir() const { return root + QStringLiteral("/data/Talvo/LocalChats"); }
    QString chatPath(const QString& id) const { return chatsDir() + u'/' + id + QStringLiteral(".json"); }

    // Runs queued main-thread work and what is due on the clock until nothing is left.
    void settle()
    {
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            scheduler.runDue();
        }
    }
    // Moves the clock in small steps, running what falls due and what that queues.
    void advance(double seconds, double step = 0.05)
    {
        for (double done = 0; done + 1e-9 < seconds; done += step) {
            scheduler.advance(std::min(step, seconds - done));
            settle();
        }
        settle();
    }
    // Waits for the background writer, so the files show every save handed over.
    void flushWrites()
    {
        settle();
        ChatFileWriter::shared().waitForIdle();
    }

    QByteArray readFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeFile(const QString& path, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Records every notification of the given names, in order.
    void record(const QStringList& names)
    {
        auto recorded = std::make_shared<QList<Notification>>();
        m_recordings.append(recorded);
        for (const QString& name : names)
            center.observe(name, nullptr, [recorded](const Notification& n) { recorded->append(n); });
    }
    QList<Notification> recorded() const
    {
        QList<Notification> all;
        for (const auto& list : m_recordings)
            all.append(*list);
        return all;
    }
    void clearRecorded()
    {
        for (const auto& list : m_recordings)
            list->clear();
    }

    QString root;
    UserDefaults defaults;
    NotificationCenter center;
    ManualScheduler scheduler;

private:
    QList<std::shared_ptr<QList<Notification>>> m_recordings;
};

inline QDateTime testDate(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, second), Qt::UTC);
}
