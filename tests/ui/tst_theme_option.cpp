#include "ui/ThemeOption.h"

#include <QSet>
#include <QtTest>

#include <latch>
#include <thread>
#include <vector>

// A Markdown theme option is known by its name alone, and the application's one option is made once.
class TestThemeOption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first use of all (this test runs first) comes from many threads at the same moment: each gets the
    // one option, the one the main thread gets too.
    void docCIsMadeOnceForEveryThread()
    {
        std::vector<const ThemeOption*> seen(16, nullptr);
        std::latch start(std::ptrdiff_t(seen.size()));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, &start, i] {
                start.arrive_and_wait();
                seen[i] = &ThemeOption::docC();
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const ThemeOption* option : seen) {
            QCOMPARE(option, &ThemeOption::docC());
            QCOMPARE(option->name, QStringLiteral("DocC"));
        }
    }

    void optionsAreOneWhenTheirNamesAre_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("same");
        QTest::newRow("same name, other styles") << "DocC" << true;
        QTest::newRow("other letter case") << "docc" << false;
        QTest::newRow("other name") << "Plain" << false;
    }
    void optionsAreOneWhenTheirNamesAre()
    {
        QFETCH(QString, name);
        QFETCH(bool, same);
        const ThemeOption& docC = ThemeOption::docC();
        const ThemeOption other{name,
                                MarkdownTheme{QStringLiteral("Serif"), 20, QStringLiteral("Courier"), 0.5}};
        QCOMPARE(other == docC, same);
        if (same)
            QCOMPARE(qHash(other, 7), qHash(docC, 7));
        QCOMPARE(qHash(other, 7), qHash(name, 7));
        const QSet<ThemeOption> set{docC, other};
        QCOMPARE(set.size(), same ? 1 : 2);
    }
};

QTEST_GUILESS_MAIN(TestThemeOption)
#include "tst_theme_option.moc"
