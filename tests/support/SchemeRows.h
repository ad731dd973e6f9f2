#pragma once

#include <QtTest>

// The rows of a test that builds a screen in one colour scheme and shows it in another: "builtDark" and
// "shownDark", with both schemes and both live switches.
namespace SchemeRows {

inline void add()
{
    QTest::addColumn<bool>("builtDark");
    QTest::addColumn<bool>("shownDark");
    QTest::newRow("light") << false << false;
    QTest::newRow("dark") << true << true;
    QTest::newRow("light to dark") << false << true;
    QTest::newRow("dark to light") << true << false;
}

} // namespace SchemeRows
