/*
 * Sets up the surroundings of a note test and takes them down again. The constructor points the
 * process-wide paths, defaults and scheduler at this object's own values, so two of these alive at
 * once would replace each other's settings. Tests put files on disk, act through the storage, and
 * settle before they look at results.
 */
#pragma once

#include "TestServices.h"
#include "defaults/UserDefaults.h"
#include "notes/NoteStorage.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// A fresh data folder, defaults and virtual clock for one test, with the note store on top.
class NotesTestEnvironment
{
public:
    explicit NotesTestEnvironment(const QString& name)
        : root(TestServices::scratchDir(name))
        , defaults(root + QStringLiteral("/defaults.conf"))
    {
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        UserDefaults::setShared(&defaults);
        Scheduler::setShared(&scheduler);
    }
    ~NotesTestEnvironment()
    {
        // Pending writes and their answers finish while the paths, defaults and clock are still in
        // place. The shared pointers are cleared next, before the members they point to are
        // destroyed.
        storage.waitForIdle();
        QCoreApplication::processEvents();
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
    }

    QString notesDir() const { return root + QStringLiteral("/data/Talvo/LocalNotes"); }
    QString path(const QString& fileName) const { return notesDir() + u'/' + fileName; }
    void writeFile(const QString& fileName, const QByteArray& bytes) const
    {
        QDir().mkpath(notesDir());
        QFile file(path(fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile(const QString& fileName) const
    {
        QFile file(path(fileName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Waits for the writer, then delivers its answers to the main thread.
    void settle()
    {
        storage.waitForIdle();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Declared before defaults, whose path is built from it: members are initialised in this
    // order.
    QString root;
    UserDefaults defaults;
    ManualScheduler scheduler{QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
    NoteStorage storage;
};
