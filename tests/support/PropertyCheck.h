#pragma once

#include <QByteArray>
#include <QtTest>

#include <rapidcheck.h>

#include <sstream>
#include <string>

// Runs a RapidCheck property inside a QtTest function. The suite runs it with a fixed seed and a small number
// of cases so that every run walks the same sequences; TALVO_PROPERTY_CASES (and TALVO_PROPERTY_SEED) ask for
// a longer, or another, walk by hand. A failure fails the QtTest function with the shrunk counterexample,
// which is then kept as a row of an ordinary table test.
namespace PropertyCheck {

inline constexpr std::uint64_t kSuiteSeed = 20261216;

inline rc::detail::TestParams params(int cases)
{
    // RapidCheck reads its own configuration once, and names its seed as it does: the suite's, unless asked.
    static const bool configured = [] {
        if (qEnvironmentVariableIsEmpty("RC_PARAMS"))
            qputenv("RC_PARAMS", "seed=" + QByteArray::number(quint64(kSuiteSeed)));
        return true;
    }();
    Q_UNUSED(configured);
    rc::detail::TestParams params;
    params.seed = kSuiteSeed;
    params.maxSuccess = cases;
    params.maxSize = 60;
    bool ok = false;
    if (const int asked = qEnvironmentVariableIntValue("TALVO_PROPERTY_CASES", &ok); ok && asked > 0)
        params.maxSuccess = asked;
    if (const QByteArray seed = qgetenv("TALVO_PROPERTY_SEED"); !seed.isEmpty())
        params.seed = seed.toULongLong();
    return params;
}

template <typename Testable>
bool check(const char* name, int cases, Testable&& testable)
{
    rc::detail::TestMetadata metadata;
    metadata.id = name;
    metadata.description = name;
    const auto result = rc::detail::checkTestable(std::forward<Testable>(testable), metadata, params(cases));
    if (result.template is<rc::detail::SuccessResult>())
        return true;
    std::ostringstream message;
    rc::detail::printResultMessage(result, message);
    qWarning().noquote() << QString::fromStdString(message.str());
    return false;
}

} // namespace PropertyCheck

// Fails the current QtTest function when the property does not hold; the shrunk sequence is in the log.
#define TALVO_CHECK_PROPERTY(name, cases, testable)                                                          \
    QVERIFY2(PropertyCheck::check(name, cases, testable),                                                    \
             "the property does not hold; its shrunk case is above")
