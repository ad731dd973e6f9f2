/*
 * Shows the practice page in its two modes, push-to-talk and hands-free, and checks its texts, its
 * button, its spacing and how its key animation follows showing and hiding. The tests create a
 * PracticeEnvironment and hand its defaults and scheduler to the PracticeStep, then advance that
 * scheduler to reach a given moment of the animation. The privacy panel needs neither and is built
 * alone. Pictures of the pages and the panel are saved only when asked for.
 */
#include "PracticeTestKit.h"

#include "defaults/DefaultsKeys.h"
#include "onboarding/HandsFreeKeyVisualView.h"
#include "onboarding/KeyAnimationTimeline.h"
#include "onboarding/KeyVisualView.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/PracticeStep.h"
#include "onboarding/PrivacyPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The practice pages and the privacy panel, on virtual time.
class PracticeStepsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the font is in place when the pages are laid out; the
    // heights and distances checked below depend on it.
    void initTestCase() { PracticeTest::useReadableFont(); }

    void pagesShowTheirKeyAndButton_data()
    {
        QTest::addColumn<bool>("pushToTalk");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("stepText");
        QTest::newRow("tap to talk") << true << QStringLiteral("Tap to Talk")
                                     << QStringLiteral("Perfect for quick thoughts and messages")
                                     << QStringLiteral("Continue") << QStringLiteral("Step 7 of 8");
        QTest::newRow("hands-free") << false << QStringLiteral("Hands-Free Mode")
                                    << QStringLiteral("Perfect for longer recordings")
                                    << QStringLiteral("Get Started") << QStringLiteral("Step 8 of 8");
    }

    void pagesShowTheirKeyAndButton()
    {
        QFETCH(bool, pushToTalk);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QString, button);
        QFETCH(QString, stepText);
        PracticeEnvironment env(QStringLiteral("practice-pages"));
        // Set before the page is built, so a legend that followed this setting would name Menu and
        // fail the check on Control+Alt below.
        env.defaults().set(DefaultsKeys::fnStandInKey, QStringLiteral("Menu"));
        PracticeStep page(env.defaults(), env.scheduler(),
                          pushToTalk ? PracticeStep::Mode::pushToTalk : PracticeStep::Mode::handsFree);
        page.show();
        QCOMPARE(page.header()->title(), title);
        QCOMPARE(page.header()->stepText(), stepText);
        QCOMPARE(page.descriptionLabel()->text(), description);
        QCOMPARE(page.button()->text(), button);
        // The cast gives null for an illustration that is not the hands-free one, so null is the
        // right result exactly when pushToTalk is true.
        QCOMPARE(qobject_cast<HandsFreeKeyVisualView*>(page.illustration()) == nullptr, pushToTalk);
        // The keys the card beside it teaches, whatever key plays fn.
        QCOMPARE(page.illustration()->keyLegend(), QStringLiteral("Control+Alt"));
        // No waiting is needed: show() delivers the show event before it returns, and the timeline
        // has to be running by then.
        QVERIFY(page.illustration()->timeline().isRunning());
        QVERIFY(PracticeTest::unnamedButtons(&page).isEmpty());
        // The spy must exist before the click, as the signal is counted only from here on. One
        // click asks to continue once.
        QSignalSpy next(&page, &PracticeStep::continueRequested);
        page.button()->click();
        QCOMPARE(next.size(), 1);
    }

    // Where there is room: 40 points above the header, 20 between the key card and the texts around it, 20
    // above the description and 32 below the button.
    void pagesKeepTheirRoom()
    {
        PracticeEnvironment env(QStringLiteral("practice-room"));
        PracticeStep page(env.defaults(), env.scheduler(), PracticeStep::Mode::pushToTalk);
        // Taller than the page needs, so that the distances are those of a page with room to spare
        // and not of a squeezed one.
        page.resize(600, 900);
        page.show();
        // The positions are read only after the window is up, when the layout has placed the
        // widgets.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The widgets sit in different parents, so their own positions cannot be compared; mapTo
        // brings them all into the page's coordinates.
        const auto top = [&page](const QWidget* widget) {
            return widget->mapTo(&page, QPoint(0, 0)).y();
        };
        const QWidget* card = page.illustration()->parentWidget();
        // The card's widget is higher than the 320 of the card itself, with the shadow's room
        // split evenly above and below. A widget 360 high, for example, would give 20 on either
        // side, to be taken off before the distances are measured.
        const int shadow = (card->height() - 320) / 2;
        const QWidget* body = page.header()->parentWidget();
        QCOMPARE(top(page.header()) - top(body), 40);
        QCOMPARE(top(card) + shadow - (top(page.header()) + page.header()->height()), 20);
        // The 20 below the key card and the 20 above the description add up to 40.
        QCOMPARE(top(page.descriptionLabel()) - (top(card) + card->height() - shadow), 40);
        QCOMPARE(page.height() - (top(page.button()) + page.button()->height()), 32);
    }

    void comingBackStartsTheAnimationAfresh()
    {
        PracticeEnvironment env(QStringLiteral("practice-again"));
        PracticeStep page(env.defaults(), env.scheduler(), PracticeStep::Mode::pushToTalk);
        page.show();
        // Two seconds in, the animation has left its first caption, so a later "Tap" can come only
        // from a new start.
        env.scheduler().advance(2.0);
        QCOMPARE(page.illustration()->caption(), QStringLiteral("Talk"));
        page.hide();
        QVERIFY(!page.illustration()->timeline().isRunning());
        page.show();
        // Only 0.1 s after the page is back, the key is pressed under its first caption. An
        // animation that went on from where it stopped would stand at 2.1 s.
        env.scheduler().advance(0.1);
        QCOMPARE(page.illustration()->caption(), QStringLiteral("Tap"));
        QVERIFY(page.illustration()->isPressed());
        // The count belongs to the new run; the cycle of the first showing is not added to it.
        QCOMPARE(page.illustration()->timeline().cyclesStarted(), 1);
    }

    void privacyPanelSpeaksOfSpeechOnly()
    {
        PrivacyPanel panel;
        QCOMPARE(panel.heading(), QStringLiteral("Privacy & Security"));
        // The whole text is compared, including the line break between the two sentences.
        QCOMPARE(panel.note(), QStringLiteral("All speech processing is done locally on your device.\n"
                                              "Your voice never leaves your computer."));
    }

    // Not in a scroll view: the page must fit the smallest window (600 high, less the back button).
    void thePageFitsTheSmallestWindow()
    {
        PracticeEnvironment env(QStringLiteral("practice-fits"));
        for (const bool pushToTalk : {true, false}) {
            PracticeStep page(env.defaults(), env.scheduler(),
                              pushToTalk ? PracticeStep::Mode::pushToTalk : PracticeStep::Mode::handsFree);
            // The minimum height comes from the layout, so the page need not be shown. The limit
            // of 560 is the 600 of the window less 40, and a failure prints the height that was
            // found.
            QVERIFY2(page.minimumSizeHint().height() <= 560,
                     qPrintable(QString::number(page.minimumSizeHint().height())));
        }
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void screenshots()
    {
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        QFETCH(bool, dark);
        PracticeEnvironment env(QStringLiteral("practice-shots"));
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The palette is set for the whole application before the pages are built, so they and the
        // panel take up the scheme from the start.
        QApplication::setPalette(PracticeTest::schemePalette(dark));
        for (const bool pushToTalk : {true, false}) {
            PracticeStep page(env.defaults(), env.scheduler(),
                              pushToTalk ? PracticeStep::Mode::pushToTalk : PracticeStep::Mode::handsFree);
            page.resize(575, 560);
            page.show();
            // Moves the animation to a moment in its middle, where the push-to-talk page shows
            // "Talk", so that the pictures do not depend on real time.
            env.scheduler().advance(2.0);
            QVERIFY(PracticeTest::saveScreenshot(
                &page, (pushToTalk ? QStringLiteral("pushtotalk-") : QStringLiteral("handsfree-")) + scheme));
        }
        PrivacyPanel panel;
        panel.resize(575, 600);
        panel.show();
        QVERIFY(PracticeTest::saveScreenshot(&panel, QStringLiteral("privacy-") + scheme));
        // The palette would otherwise stay in force for whatever is shown next in this process.
        QApplication::setPalette(QPalette());
    }
};

QTEST_MAIN(PracticeStepsTest)
#include "tst_practice_steps.moc"
