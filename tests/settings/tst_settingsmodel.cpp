/*
 * Checks the fixed list of settings items and the arithmetic that turns dictated sessions into a
 * speaking speed. Each test gets a new settings store and a hand-driven scheduler; the speed
 * manager is built over both, sessions are recorded, and the scheduler is run to let the average
 * move. The stored average is the only thing that passes from one manager to the next, so a second
 * manager over the same store plays the part of a restarted program.
 */
#include "TestServices.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "scheduler/ManualScheduler.h"
#include "settings/SettingsItem.h"
#include "settings/SpeedMetricsManager.h"

#include <QSet>
#include <QtConcurrent>
#include <QtTest>

#include <cmath>

// The settings sections and the speaking-speed statistics.
class SettingsModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> defaults;
    // Time moves only when a test says so, which lets the weights by age be checked with exact
    // numbers instead of sleeps.
    std::unique_ptr<ManualScheduler> scheduler;

    std::unique_ptr<SpeedMetricsManager> metrics()
    {
        return std::make_unique<SpeedMetricsManager>(*defaults, *scheduler);
    }

    // Words come first here although the struct names the duration first; the designated
    // initialisers keep the two from being swapped.
    static SpeakingSession session(int words, double seconds)
    {
        return {.durationSeconds = seconds, .wordCount = words};
    }

private Q_SLOTS:
    void init()
    {
        // init also runs before each data row, so rows do not share a store object or a clock,
        // though the rows of one test function use the same directory name.
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("settingsmodel-") + QTest::currentTestFunction()) +
            QStringLiteral("/defaults.conf"));
        scheduler = std::make_unique<ManualScheduler>();
    }

    void allItemsAreTheSixSectionsInListOrder()
    {
        using Type = SettingsItem::SettingsItemType;
        const QList<SettingsItem>& items = SettingsItem::allItems();
        QStringList titles;
        QList<Type> types;
        for (const SettingsItem& item : items) {
            titles << item.title;
            types << item.type;
        }
        QCOMPARE(titles, (QStringList{"Overview", "Dictation", "Hotkeys", "LLM Settings", "App Settings",
                                      "Support"}));
        QCOMPARE(types, (QList<Type>{Type::overview, Type::sayvane, Type::hotKeys, Type::llmSettings,
                                     Type::settings, Type::support}));
        // Items are compared by identity, so this also shows that the list holds the very item the
        // named accessor returns, not a lookalike with an id of its own.
        QCOMPARE(items.first(), SettingsItem::overview());
        QCOMPARE(SettingsItem::overview(), SettingsItem::overview());
        QCOMPARE(SettingsItem::hotkeys().data.toString(), QStringLiteral("hotkeys"));
        // The main window keeps its selection as a QVariant.
        QCOMPARE(QVariant::fromValue(SettingsItem::hotkeys()).value<SettingsItem>(), SettingsItem::hotkeys());
    }

    void identityIsTheIdAndHashesAgree()
    {
        // The copy keeps the id of the original, so it stays equal, and hashes equal, after its
        // title changes. QSet needs both to agree: with a hash over the title the lookup below
        // could miss.
        SettingsItem renamed = SettingsItem::sayvane();
        renamed.title = QStringLiteral("Voice");
        QCOMPARE(renamed, SettingsItem::sayvane());
        QCOMPARE(qHash(renamed), qHash(SettingsItem::sayvane()));
        QSet<SettingsItem> set{SettingsItem::sayvane()};
        QVERIFY(set.contains(renamed));

        // Built anew with the same title and type, this item gets its own id and therefore
        // differs.
        const SettingsItem twin(QStringLiteral("Dictation"), SettingsItem::SettingsItemType::sayvane);
        QVERIFY(!(twin == SettingsItem::sayvane()));
    }

    void staticItemsAreMadeOnceAcrossThreads()
    {
        // Eight pool tasks ask for the item, possibly at the same moment. If each could create its
        // own, the ids would differ and the later comparison would fail.
        QList<QFuture<QUuid>> futures;
        for (int i = 0; i < 8; ++i)
            futures << QtConcurrent::run([] { return SettingsItem::llmSettings().id; });
        for (auto& future : futures)
            QCOMPARE(future.result(), SettingsItem::llmSettings().id);
    }

    void freshInstallStartsAtZeroAndOne()
    {
        auto speed = metrics();
        QCOMPARE(speed->speakingWPM(), 0.0);
        QCOMPARE(speed->efficiencyMultiplier(), 1.0);
        QCOMPARE(speed->typingWPM(), 55.0);
    }

    void aStoredAverageIsReadWithinTheAcceptedSpeeds_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("read");
        QTest::newRow("ordinary") << 150.0 << 150.0;
        QTest::newRow("the maximum") << 400.0 << 400.0;
        // Stored values outside the range are pulled to its nearer end, not discarded: 1e20 reads
        // as 400 and -5 as 0.
        QTest::newRow("hand-edited, too fast") << 1e20 << 400.0;
        QTest::newRow("negative") << -5.0 << 0.0;
    }

    void aStoredAverageIsReadWithinTheAcceptedSpeeds()
    {
        QFETCH(double, stored);
        QFETCH(double, read);
        defaults->set(DefaultsKeys::averageSpeakingWPM, stored);
        QCOMPARE(metrics()->speakingWPM(), read);
    }

    void acceptedAndDroppedSessions_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("accepted");
        // The speed is words * 60 / seconds: 20 words in 8 s are 150 wpm, 1 word in 1.5 s is 40,
        // and 2 words in 0.3 s are 400. Both bounds are themselves accepted.
        QTest::newRow("150 wpm") << 20 << 8.0 << true;
        QTest::newRow("40 wpm, the lower bound") << 1 << 1.5 << true;
        QTest::newRow("400 wpm, the upper bound") << 2 << 0.3 << true;
        QTest::newRow("too short") << 2 << 0.29 << false;
        QTest::newRow("no words") << 0 << 2.0 << false;
        // One word in 2 s is 30 wpm, below the 40 that is still accepted; 30 words in 4 s are 450,
        // above 400.
        QTest::newRow("too slow") << 1 << 2.0 << false;
        QTest::newRow("too fast") << 30 << 4.0 << false;
        // Comparisons with NaN are false, so a check that only asks whether the value is too small
        // or too large would let it through.
        QTest::newRow("not a number") << 3 << std::numeric_limits<double>::quiet_NaN() << false;
    }

    void acceptedAndDroppedSessions()
    {
        QFETCH(int, words);
        QFETCH(double, seconds);
        QFETCH(bool, accepted);
        auto speed = metrics();
        speed->recordSession(session(words, seconds));
        scheduler->runDue();
        QCOMPARE(speed->keptSessionCount(), accepted ? 1 : 0);
        QCOMPARE(speed->speakingWPM() > 0, accepted);
        // A dropped session must leave the key absent, not write a zero over it.
        QCOMPARE(defaults->has(DefaultsKeys::averageSpeakingWPM), accepted);
    }

    void firstSessionSetsTheAverageAndIsStored()
    {
        auto speed = metrics();
        QSignalSpy changed(speed.get(), &SpeedMetricsManager::speakingWPMChanged);
        speed->recordSession(session(20, 8.0));
        // The average moves on the next turn, after the work in hand.
        QCOMPARE(speed->speakingWPM(), 0.0);
        scheduler->runDue();
        QCOMPARE(speed->speakingWPM(), 150.0);
        QCOMPARE(defaults->get(DefaultsKeys::averageSpeakingWPM), 150.0);
        QCOMPARE(speed->efficiencyMultiplier(), 150.0 / 55.0);
        QCOMPARE(changed.size(), 1);
        // A new process starts from the stored value.
        QCOMPARE(metrics()->speakingWPM(), 150.0);
    }

    void laterSessionsBlendWithTheAverage_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("words");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("expected");
        // The new speed weighs 0.4 and the old average 0.6: 150 * 0.4 + 120 * 0.6 = 60 + 72 = 132.
        QTest::newRow("132") << 120.0 << 20 << 8.0 << 132.0;
        // 120 * 0.4 + 142.5 * 0.6 = 133.5: halves round away from zero.
        QTest::newRow("half up") << 142.5 << 16 << 8.0 << 134.0;
        // 150 * 0.4 + 117.5 * 0.6 = 60 + 70.5 = 130.5, which is rounded up to 131.
        QTest::newRow("130.5") << 117.5 << 20 << 8.0 << 131.0;
    }

    void laterSessionsBlendWithTheAverage()
    {
        QFETCH(double, stored);
        QFETCH(int, words);
        QFETCH(double, seconds);
        QFETCH(double, expected);
        defaults->set(DefaultsKeys::averageSpeakingWPM, stored);
        auto speed = metrics();
        speed->recordSession(session(words, seconds));
        scheduler->runDue();
        QCOMPARE(speed->speakingWPM(), expected);
        QCOMPARE(defaults->get(DefaultsKeys::averageSpeakingWPM), expected);
        QCOMPARE(speed->efficiencyMultiplier(), expected / 55.0);
    }

    void recentSessionsAreWeightedByAge()
    {
        auto speed = metrics();
        speed->recordSession(session(16, 8.0)); // 120 wpm
        scheduler->runDue();
        QCOMPARE(speed->speakingWPM(), 120.0);
        // A session's weight falls to nothing over three seconds, so after 1.5 s the first one
        // counts half: (120 * 0.5 + 150 * 1.0) / 1.5 = 140. Blended with the average of 120 that
        // gives 56 + 72 = 128.
        scheduler->advance(1.5);
        speed->recordSession(session(20, 8.0)); // 150 wpm; weights 0.5 and 1.0 give 140
        scheduler->runDue();
        QCOMPARE(speed->speakingWPM(), std::round(140.0 * 0.4 + 120.0 * 0.6));
        QCOMPARE(speed->keptSessionCount(), 2);
        // Three seconds on, the old ones no longer count.
        scheduler->advance(3.0);
        // The earlier sessions are now 4.5 s and 3 s old; an age of exactly three seconds is
        // already too old. The count is right without running the scheduler, so old sessions are
        // discarded while the new one is being recorded.
        speed->recordSession(session(20, 8.0));
        QCOMPARE(speed->keptSessionCount(), 1);
    }

    void droppedSessionKeepsTheOthers()
    {
        auto speed = metrics();
        speed->recordSession(session(20, 8.0));
        scheduler->advance(5.0);
        // Five seconds on, the first session is past its age limit, yet it is still counted: a
        // session without words is turned away before the old ones are cleared out.
        speed->recordSession(session(0, 8.0));
        QCOMPARE(speed->keptSessionCount(), 1);
    }
};

QTEST_GUILESS_MAIN(SettingsModelTest)
#include "tst_settingsmodel.moc"
