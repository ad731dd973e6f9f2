/*
 * Checks the selected-text overlay, the animation views and the effect view through their public
 * state, log lines and window geometry. Tests that depend on timing create a HudEnvironment first
 * and then step its scheduler, so fades and animation steps happen at exact virtual times without
 * real waiting. Window moves and deferred deletion still go through the real event loop, which is
 * why those checks use the QTRY macros. Functions ending in _data supply the rows for the test of
 * the same name.
 */
#include "HudFakes.h"

#include "LogCapture.h"
#include "hud/AnimationMembers.h"
#include "hud/AnimationView.h"
#include "hud/NonActivatingPanel.h"
#include "hud/SelectedTextOverlayController.h"
#include "hud/SelectedTextView.h"
#include "hud/VisualEffectView.h"
#include "windows/PanelAttachment.h"

#include <QLabel>
#include <QScrollArea>
#include <QtTest>

namespace {
const QString kOverlay = QStringLiteral("talvo.SelectedTextOverlayController");
}

class HudOverlayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the widgets below are created with the font
    // already in place.
    void initTestCase() { HudTest::useReadableFont(); }

    // Selected-text overlay

    void showPlacesTheOverlayAboveThePanelAndFadesIn()
    {
        HudEnvironment env(QStringLiteral("overlay-show"));
        LogCapture log;
        SelectedTextOverlayController overlay(QStringLiteral("The quick brown fox jumps over the lazy dog"));
        overlay.show(QRect(100, 800, 428, 82));
        // The overlay takes the panel's left edge and width, is 180 high and leaves a gap of 10:
        // 800 - 10 - 180 = 610.
        QCOMPARE(overlay.window()->geometry(), QRect(100, 610, 428, 180));
        QVERIFY(overlay.window()->isVisible());
        QCOMPARE(overlay.window()->windowOpacity(), 0.0);
        env.scheduler().advance(0.125);
        // Halfway through the 0.25 second fade. The wide range leaves room for an easing curve,
        // while the end value below is checked exactly.
        QVERIFY(overlay.window()->windowOpacity() > 0.3 && overlay.window()->windowOpacity() < 0.7);
        env.scheduler().advance(0.125);
        QCOMPARE(overlay.window()->windowOpacity(), 1.0);
        QCOMPARE(log.count("🔍 SelectedTextOverlayController: Animation completed, alpha now: 1"), 1);
        QCOMPARE(log.count("🔍 SelectedTextOverlayController: Setting window frame to: (100, 610, 428, 180)"),
                 1);
        QVERIFY(HudTest::saveScreenshot(overlay.window(), QStringLiteral("selected-text-overlay")));
    }

    void theSelectedTextIsLoggedOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }

    void theSelectedTextIsLoggedOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        HudEnvironment env(QStringLiteral("overlay-log"));
        // Set before the controller exists, so that its construction and show() both run under the
        // chosen setting.
        env.defaults().setValue(QStringLiteral("verboseLogging"), verbose);
        LogCapture log;
        SelectedTextOverlayController overlay(QStringLiteral("secret plans for tomorrow"));
        overlay.show(QRect(100, 800, 428, 82));
        QCOMPARE(log.contains(QStringLiteral("secret plans")), verbose);
        // The preview is the first 20 characters followed by dots, and it too must be missing from
        // a quiet log. The length, 25 for this text, is logged in both rows because it gives away
        // no content.
        QCOMPARE(
            log.count("🔍 SelectedTextOverlayController: Creating window with text: secret plans for tom..."),
            verbose ? 1 : 0);
        QVERIFY(log.contains(QStringLiteral("25 characters")));
    }

    void attachingTwiceAddsOneChild()
    {
        HudEnvironment env(QStringLiteral("overlay-attach"));
        LogCapture log;
        NonActivatingPanel panel;
        panel.setGeometry(100, 800, 428, 82);
        panel.present();
        SelectedTextOverlayController overlay(QStringLiteral("text"));
        overlay.show(panel.geometry());
        overlay.attachToHUDWindow(&panel);
        // A second show() after attaching must neither add the window to the panel again nor log
        // another attachment.
        overlay.show(panel.geometry());
        QCOMPARE(PanelAttachment::children(&panel).size(), 1);
        QCOMPARE(log.count("🔍 SelectedTextOverlayController: Attached to HUD window as child"), 1);

        // The attached overlay follows the panel; after hide it no longer does.
        panel.move(150, 760);
        // The offset from the panel is kept: the panel moved by (50, -40), so the overlay goes
        // from (100, 610) to (150, 570).
        QTRY_COMPARE(overlay.window()->pos(), QPoint(150, 570));
        overlay.hide();
        // No virtual time has passed since hide(), so this shows that detaching happens at once
        // and not at the end of the fade.
        QVERIFY(PanelAttachment::children(&panel).isEmpty());
        panel.move(300, 700);
        // Confirms that the panel really moved; otherwise the unchanged overlay position below
        // would prove nothing.
        QTRY_COMPARE(panel.pos(), QPoint(300, 700));
        QCOMPARE(overlay.window()->pos(), QPoint(150, 570));
    }

    void hideFadesOutOnceAndRefusesASecondHide()
    {
        HudEnvironment env(QStringLiteral("overlay-hide"));
        LogCapture log;
        SelectedTextOverlayController overlay(QStringLiteral("text"));
        overlay.show(QRect(100, 800, 428, 82));
        // Longer than the 0.25 second fade-in, so hide() starts from a fully shown overlay with no
        // animation running.
        env.scheduler().advance(0.3);
        overlay.hide();
        QVERIFY(overlay.isAnimating());
        overlay.hide();
        QCOMPARE(log.count("❌ SelectedTextOverlayController: No window to hide or already animating"), 1);
        // This overlay was never attached to a panel, so hiding it must not report a detachment.
        QCOMPARE(log.count("🔍 SelectedTextOverlayController: Detached from HUD window"), 0);
        // The two steps bracket the end of the fade-out: still visible at 0.29 seconds, hidden at
        // 0.31.
        env.scheduler().advance(0.29);
        QVERIFY(overlay.window()->isVisible());
        env.scheduler().advance(0.02);
        QVERIFY(!overlay.window()->isVisible());
        QVERIFY(!overlay.isAnimating());
        QCOMPARE(log.count("🔍 SelectedTextOverlayController: Window hidden"), 1);
    }

    void showingAgainDuringTheFadeOutKeepsTheOverlay()
    {
        HudEnvironment env(QStringLiteral("overlay-reshow"));
        SelectedTextOverlayController overlay(QStringLiteral("text"));
        overlay.show(QRect(100, 800, 428, 82));
        env.scheduler().advance(0.3);
        overlay.hide();
        // Stops partway through the fade-out. The later advance of 1.0 runs well past the time at
        // which that fade would have ended, so a completion left over from hide() would show up as
        // a hidden window.
        env.scheduler().advance(0.1);
        overlay.show(QRect(100, 800, 428, 82));
        env.scheduler().advance(1.0);
        QVERIFY(overlay.window()->isVisible());
        QCOMPARE(overlay.window()->windowOpacity(), 1.0);
        QVERIFY(!overlay.isAnimating());
    }

    void releasingTheControllerDetachesAndFinishesTheFade_data()
    {
        QTest::addColumn<bool>("hideFirst");
        QTest::newRow("released while attached") << false;
        QTest::newRow("released while fading out") << true;
    }

    void releasingTheControllerDetachesAndFinishesTheFade()
    {
        QFETCH(bool, hideFirst);
        HudEnvironment env(QStringLiteral("overlay-release"));
        NonActivatingPanel panel;
        panel.setGeometry(100, 800, 428, 82);
        // Held by pointer so that the test decides when the controller is destroyed, while the
        // panel and the environment are still alive.
        auto overlay = std::make_unique<SelectedTextOverlayController>(QStringLiteral("text"));
        overlay->show(panel.geometry());
        overlay->attachToHUDWindow(&panel);
        // QPointer turns null when the window is deleted, which lets the test watch the window's
        // lifetime after the controller is gone.
        QPointer<QWidget> window = overlay->window();
        if (hideFirst)
            overlay->hide();
        overlay.reset();
        QVERIFY(PanelAttachment::children(&panel).isEmpty());
        if (hideFirst) {
            // A fade already under way outlives the controller: the window stays up until the fade
            // ends and is then deleted. The deletion may need a pass of the event loop, hence the
            // QTRY check.
            QVERIFY(window && window->isVisible());
            env.scheduler().advance(0.31);
            QVERIFY(!window || !window->isVisible());
            QTRY_VERIFY(!window);
        } else {
            // With no fade running, the window goes together with the controller, before reset()
            // returns.
            QVERIFY(!window);
        }
    }

    void longTextScrollsInsideTheCard()
    {
        SelectedTextView view(QStringLiteral("A line of selected text.\n").repeated(40));
        view.resize(428, 180);
        view.show();
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("Selected Text"));
        QVERIFY(view.scrollArea()->height() <= SelectedTextView::kMaximumTextHeight);
        // Forty lines make the label taller than its scroll area, so the text scrolls while the
        // view keeps the size it was given.
        QVERIFY(view.textLabel()->height() > view.scrollArea()->height());
        QVERIFY(view.textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(view.size(), QSize(428, 180));
    }

    // Animation views

    void typingShowsOneCharacterPerStep_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QStringList>("frames");
        // Speed multiplies the step time, so a higher value types more slowly: speed 2 means 0.1
        // seconds per character. The repeated last frame is the extra step in which nothing is
        // left to add and typing ends, so even an empty text has frames.
        QTest::newRow("speed 2") << "abc" << 2.0 << QStringList{"a", "ab", "abc", "abc"};
        QTest::newRow("speed 1") << "xy" << 1.0 << QStringList{"x", "xy", "xy"};
        QTest::newRow("empty") << "" << 1.0 << QStringList{"", ""};
        // A character outside the basic plane and a letter with a combining accent are each one step.
        QTest::newRow("emoji and accent")
            << QStringLiteral("a\U0001F600e\u0301!") << 1.0
            << QStringList{QStringLiteral("a"), QStringLiteral("a\U0001F600"),
                           QStringLiteral("a\U0001F600e\u0301"), QStringLiteral("a\U0001F600e\u0301!"),
                           QStringLiteral("a\U0001F600e\u0301!")};
    }

    void typingShowsOneCharacterPerStep()
    {
        QFETCH(QString, text);
        QFETCH(double, speed);
        QFETCH(QStringList, frames);
        HudEnvironment env(QStringLiteral("animation-typing"));
        AnimationConfiguration configuration;
        configuration.speed = speed;
        AnimationView view(AnimationType::typing(text), configuration);
        view.show();
        auto* typing = qobject_cast<TypingAnimation*>(view.member());
        QVERIFY(typing);
        // Showing the view adds nothing by itself; the first character comes with the first step.
        QCOMPARE(typing->displayedText(), QString());
        for (const QString& frame : frames) {
            env.scheduler().advance(0.05 * speed);
            QCOMPARE(typing->displayedText(), frame);
        }
        QVERIFY(!typing->isTyping());
    }

    // Shown again, the typing starts over from the first character after what is already shown.
    void typingShownAgainAppendsToWhatIsShown_data()
    {
        QTest::addColumn<int>("stepsBefore");
        QTest::addColumn<QStringList>("frames");
        // Three steps complete "xy", including the closing one, so the second run gives "xyx" and
        // then "xyxy". In the next row one step has left "x", and starting over gives "xx" and
        // then "xxy".
        QTest::newRow("after the text was complete") << 3 << QStringList{"xyx", "xyxy", "xyxy"};
        QTest::newRow("while it was typing") << 1 << QStringList{"xx", "xxy", "xxy"};
    }
    void typingShownAgainAppendsToWhatIsShown()
    {
        QFETCH(int, stepsBefore);
        QFETCH(QStringList, frames);
        HudEnvironment env(QStringLiteral("animation-typing-again"));
        AnimationView view(AnimationType::typing(QStringLiteral("xy")), AnimationConfiguration{});
        view.show();
        auto* typing = qobject_cast<TypingAnimation*>(view.member());
        QVERIFY(typing);
        for (int step = 0; step < stepsBefore; ++step)
            env.scheduler().advance(0.05);
        // No virtual time passes between hiding and showing, so the frames that follow come from
        // the restarted typing alone.
        view.hide();
        view.show();
        for (const QString& frame : frames) {
            env.scheduler().advance(0.05);
            QCOMPARE(typing->displayedText(), frame);
        }
        QVERIFY(!typing->isTyping());
    }

    void carouselTurnsAndAdvances_data()
    {
        QTest::addColumn<int>("icons");
        QTest::addColumn<QList<int>>("indices");
        // Three icons wrap from index 2 back to 0. With one icon or none the index must stay 0,
        // though the turn itself still runs.
        QTest::newRow("three") << 3 << QList<int>{1, 2, 0};
        QTest::newRow("one stays") << 1 << QList<int>{0, 0};
        QTest::newRow("empty") << 0 << QList<int>{0, 0};
    }

    void carouselTurnsAndAdvances()
    {
        QFETCH(int, icons);
        QFETCH(QList<int>, indices);
        HudEnvironment env(QStringLiteral("animation-carousel"));
        AnimationConfiguration configuration;
        for (int i = 0; i < icons; ++i)
            configuration.icons.append({QStringLiteral("star.fill"), QStringLiteral("caption")});
        AnimationView view(AnimationType::of(AnimationType::Kind::iconCarousel), configuration);
        view.show();
        auto* carousel = qobject_cast<IconCarouselAnimation*>(view.member());
        QVERIFY(carousel);
        env.scheduler().advance(2.99);
        QCOMPARE(carousel->currentIconIndex(), 0);
        for (int expected : indices) {
            // Each round adds 0.02 + 0.25 + 2.73 = 3.00 seconds, so every round starts 0.01 before
            // a turn is due. In the first, 3.01 is inside the turn, 3.26 is after it with the
            // index advanced, and 5.99 is just before the next.
            env.scheduler().advance(0.02);
            QVERIFY(carousel->isAnimating());
            env.scheduler().advance(0.25);
            QCOMPARE(carousel->currentIconIndex(), expected);
            QVERIFY(!carousel->isAnimating());
            env.scheduler().advance(2.73);
            QVERIFY(qAbs(carousel->turn()) < 1.0);
            view.grab(); // draws without trouble, also with no symbols
        }
    }

    void aHiddenCarouselStopsTurning()
    {
        HudEnvironment env(QStringLiteral("animation-carousel-hidden"));
        AnimationConfiguration configuration;
        configuration.icons = {{QStringLiteral("star.fill"), QString()}, {QStringLiteral("mic"), QString()}};
        AnimationView view(AnimationType::of(AnimationType::Kind::iconCarousel), configuration);
        view.show();
        auto* carousel = qobject_cast<IconCarouselAnimation*>(view.member());
        QVERIFY(carousel->isTicking());
        view.hide();
        QVERIFY(!carousel->isTicking());
        // Ten seconds would cover three turns if the carousel were still running. The empty queue
        // also shows that hiding cancels the scheduled work instead of ignoring it when it fires.
        env.scheduler().advance(10.0);
        QCOMPARE(carousel->currentIconIndex(), 0);
        QCOMPARE(env.scheduler().pendingCount(), 0);
        view.show();
        // The wait starts afresh on showing: 3 seconds until the turn, and the remaining 0.3 lets
        // it finish, so exactly one step is taken.
        env.scheduler().advance(3.3);
        QCOMPARE(carousel->currentIconIndex(), 1);
    }

    void marksSpringIn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("turns");
        // The kind travels through the data table as an int and is cast back to the enum in the
        // test.
        QTest::newRow("success") << int(AnimationType::Kind::success) << false;
        QTest::newRow("failure") << int(AnimationType::Kind::failure) << true;
    }

    void marksSpringIn()
    {
        QFETCH(int, kind);
        QFETCH(bool, turns);
        HudEnvironment env(QStringLiteral("animation-marks"));
        AnimationView view(AnimationType::of(AnimationType::Kind(kind)), AnimationConfiguration{});
        auto* mark = qobject_cast<MarkAnimation*>(view.member());
        // The mark exists, invisible and at zero size, as soon as the view is built; showing the
        // view starts the spring.
        QCOMPARE(mark->scale(), 0.0);
        QCOMPARE(mark->opacity(), 0.0);
        view.show();
        // Long enough for the spring to settle, so the end values can be compared without a
        // tolerance for overshoot. Only the failure mark also makes a full turn.
        env.scheduler().advance(2.0);
        QCOMPARE(mark->scale(), 1.0);
        QCOMPARE(mark->opacity(), 1.0);
        QCOMPARE(mark->rotation(), turns ? 360.0 : 0.0);
    }

    void repeatingAnimationsFollowTheirPeriods()
    {
        HudEnvironment env(QStringLiteral("animation-repeat"));
        AnimationConfiguration configuration;
        AnimationView loading(AnimationType::of(AnimationType::Kind::loading), configuration);
        AnimationView pulse(AnimationType::of(AnimationType::Kind::pulse), configuration);
        AnimationView wave(AnimationType::of(AnimationType::Kind::wave), configuration);
        AnimationView bounce(AnimationType::of(AnimationType::Kind::bounce), configuration);
        // All four are shown at the same virtual time, so one clock drives them and the checks
        // below share their time points.
        for (AnimationView* view : {&loading, &pulse, &wave, &bounce})
            view->show();
        env.scheduler().advance(0.25);
        // After 0.25 seconds 90 degrees fits one turn per second, and a wave offset of 0.125 fits
        // half a unit per second. The tolerances allow for animation that moves in ticks.
        QVERIFY(qAbs(static_cast<LoadingAnimation*>(loading.member())->angle() - 90) < 7);
        QVERIFY(qAbs(static_cast<WaveAnimation*>(wave.member())->waveOffset() - 0.125) < 0.01);
        env.scheduler().advance(0.25);
        QVERIFY(qAbs(static_cast<PulseAnimation*>(pulse.member())->scale() - 1.5) < 0.05);
        // The offset is negative at the top of the bounce, as y grows downwards in Qt: about -20
        // at 0.5 seconds and back near 0 at 1.0.
        QVERIFY(qAbs(static_cast<BounceAnimation*>(bounce.member())->offset() + 20) < 1.0);
        env.scheduler().advance(0.5);
        QVERIFY(qAbs(static_cast<BounceAnimation*>(bounce.member())->offset()) < 1.0);
        const QPainterPath path = WaveAnimation::wave(QRectF(0, 0, 24, 24), 0);
        // In a box 24 high the crest lies a third of the way down, at 8, and the shape reaches the
        // bottom edge.
        QCOMPARE(path.boundingRect().top(), 8.0);
        QCOMPARE(path.boundingRect().bottom(), 24.0);
    }

    void visualEffectViewUpdatesInPlace()
    {
        QWidget window;
        auto* effect = new VisualEffectView(VisualEffectView::Material::hudWindow,
                                            VisualEffectView::BlendingMode::behindWindow, &window);
        const auto childrenBefore = window.findChildren<QWidget*>();
        effect->setMaterial(VisualEffectView::Material::sidebar);
        effect->setBlendingMode(VisualEffectView::BlendingMode::withinWindow);
        // Compares the child pointers themselves, so a widget that was replaced by a new one would
        // fail as well as one that was added.
        QCOMPARE(window.findChildren<QWidget*>(), childrenBefore);
        QCOMPARE(effect->material(), VisualEffectView::Material::sidebar);
        const QColor fill =
            VisualEffectView::fillColor(effect->material(), effect->blendingMode(), window.palette());
        // The fill must be translucent, yet more than half opaque.
        QVERIFY(fill.alphaF() > 0.5 && fill.alphaF() < 1.0);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here for its meta-object code to be compiled.
QTEST_MAIN(HudOverlayTest)
#include "tst_hudoverlay.moc"
