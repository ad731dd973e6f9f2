#pragma once

#include <QTest>

// QVERIFY2 with a description built only when the check fails, as later Qt versions build it. The Qt we build
// against builds it every time, and a description that reads every control of Talvo over the accessibility
// bus (AtSpiDriver::dump) costs seconds per passing check on a busy machine.
#define TALVO_VERIFY2(statement, description)                                                                \
    do {                                                                                                     \
        if (statement) {                                                                                     \
            if (!QTest::qVerify(true, #statement, static_cast<const char*>(nullptr), __FILE__, __LINE__))    \
                return;                                                                                      \
        } else if (!QTest::qVerify(false, #statement, static_cast<const char*>(description), __FILE__,       \
                                   __LINE__)) {                                                              \
            return;                                                                                          \
        }                                                                                                    \
    } while (false)
