#pragma once

#include "InsertionFakes.h"

#include "accessibility/Accessibility.h"
#include "defaults/UserDefaults.h"
#include "keys/KeyInjector.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include <TestServices.h>

#include <memory>

// Installs virtual time, fakes of the desktop and verbose logging (so log lines show the texts) for one test;
// `keys` is the key injector to hand to what sends keys.
struct InsertionTestEnvironment
{
    ManualScheduler scheduler;
    FakeWorkspace workspace;
    FakeKeyInjector keys;
    FakeAccessibility accessibility;
    std::unique_ptr<UserDefaults> defaults;

    explicit InsertionTestEnvironment(const QString& name, bool verbose = true)
    {
        defaults =
            std::make_unique<UserDefaults>(TestServices::scratchDir(name) + QStringLiteral("/defaults.conf"));
        defaults->setValue(QStringLiteral("verboseLogging"), verbose);
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
        Workspace::setShared(&workspace);
        Accessibility::setShared(&accessibility);
    }
    ~InsertionTestEnvironment()
    {
        Accessibility::setShared(nullptr);
        Workspace::setShared(nullptr);
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }
};
