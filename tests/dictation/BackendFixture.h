/*
 * Points the process-wide paths, defaults, notification centre and scheduler at objects owned by
 * one fixture, and scripts the program that the "recognizerPath" default names. The constructor
 * installs all this and the destructor withdraws it. The shared slots hold one set at a time, so
 * the lifetimes of two fixtures must not overlap.
 */
#pragma once

#include "FakeProgram.h"
#include "TestServices.h"
#include "defaults/UserDefaults.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QDir>
#include <QFile>

#include <memory>

// A private world for one test of the transcription back ends: its own data, cache and runtime folders,
// user defaults, notification centre, virtual clock and a scripted recogniser named by "recognizerPath".
struct BackendFixture
{
    explicit BackendFixture(const QString& name)
        : root(TestServices::scratchDir(name))
        , defaults(root + QStringLiteral("/defaults.conf"))
        , recognizer(root + QStringLiteral("/bin"), QStringLiteral("whisper-cli"))
    {
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        UserDefaults::setShared(&defaults);
        NotificationCenter::setDefaultCenter(&notifications);
        Scheduler::setShared(&scheduler);
        defaults.setValue(QStringLiteral("recognizerPath"), recognizer.path());
        setRecognizerAnswer(QStringLiteral("hello world"));
    }

    // Withdraws the shared pointers while the members behind them still exist; those are destroyed
    // after this body ends.
    ~BackendFixture()
    {
        Scheduler::setShared(nullptr);
        NotificationCenter::setDefaultCenter(nullptr);
        UserDefaults::setShared(nullptr);
        AppPaths::resetRoots();
    }

    QString modelPath() const { return AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"); }

    void installModel(const QByteArray& contents = "model")
    {
        QDir().mkpath(AppPaths::whisperDir());
        QFile file(modelPath());
        // A failed check returns from this helper only, so the calling test goes on unless it
        // looks for the failure itself.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // The preload succeeds; a transcription writes `text` where "-of" asks for it.
    void setRecognizerAnswer(const QString& text)
    {
        FakeProgram::Rule preload;
        preload.whenArgs = {QStringLiteral("-f")};
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("-otxt")};
        run.files = {{QStringLiteral("{arg:-of}.txt"), text}};
        recognizer.setRules({preload, run});
    }

    // Picks out runs by "-otxt", the argument that also selects the answering rule above, so
    // preloads are left out.
    QList<FakeProgram::Run> transcriptionRuns() const
    {
        QList<FakeProgram::Run> result;
        for (const FakeProgram::Run& run : recognizer.runs()) {
            if (run.arguments.contains(QStringLiteral("-otxt")))
                result.append(run);
        }
        return result;
    }

    // Members are built in this order: `root` stays first because `defaults` and `recognizer`
    // derive their paths from it.
    QString root;
    UserDefaults defaults;
    NotificationCenter notifications;
    ManualScheduler scheduler;
    FakeProgram recognizer;
};
