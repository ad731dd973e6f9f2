#pragma once

#include <QtTest>

// A test that needs a desktop service (X server, D-Bus, Secret Service, AT-SPI bus, PulseAudio) skips with a
// reason when it runs outside scripts/test. Inside it (TALVO_TEST_SERVICES=1) the services are promised, so a
// missing one fails the test instead of skipping it.
#define TALVO_REQUIRE_SERVICE(available, what)                                                               \
    do {                                                                                                     \
        if (!(available)) {                                                                                  \
            if (qEnvironmentVariableIntValue("TALVO_TEST_SERVICES") == 1)                                    \
                QFAIL("required service is missing: " what);                                                 \
            QSKIP("needs " what " (run the tests with scripts/test)");                                       \
        }                                                                                                    \
    } while (false)

namespace TestServices {

bool hasDisplay();
bool hasSessionBus();
bool hasSecretService();
bool hasPulseAudio();
bool hasAccessibilityBus();
// The built tree: TALVO_BUILD_DIR as set by CTest.
QString buildDir();
QString sourceDir();
// A fresh folder for one test inside the build tree (the system temporary folder can be cleaned under us).
QString scratchDir(const QString& name);

} // namespace TestServices
