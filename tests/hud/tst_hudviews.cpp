/*
 * Tests what the two panels draw and how they react: the recording card's faces, hover handling,
 * the animated icon and the meeting view. Fake sign-in and recording states are changed by the
 * test, and the views follow them; hover events are sent straight to the widgets. Animations move
 * only as far as env.scheduler() is advanced, so scales and colour blends can be checked part of
 * the way through. Drawing is checked by grabbing or rendering an image and counting or probing
 * pixels, mostly with thresholds, because smoothed edges make exact counts fragile.
 */
#include "HudFakes.h"

#include "hud/HUDAnimatedIcon.h"
#include "hud/HUDAnimationState.h"
#include "hud/HUDAuthView.h"
#include "hud/HUDInteractionState.h"
#include "hud/HUDMainView.h"
#include "hud/HUDRecordingView.h"
#include "hud/MeetingHUDController.h"
#include "hud/MeetingHUDInteractionState.h"
#include "hud/MeetingHUDView.h"
#include "hud/MeetingHUDWindow.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QToolTip>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {
// Adds 1 for each pixel the test accepts. Callers compare the result with 0 or with a small
// minimum, not with an exact number.
int countPixels(const QImage& image, const std::function<bool(const QColor&)>& match)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += match(image.pixelColor(x, y));
    return n;
}

// Asks for a clear lead of green over the other channels, so white and grey never count. The
// accent is about 51, 217, 102 in 8-bit values: 217 is above 51 + 60 and above 102 + 40. The alpha
// limit leaves out faint traces.
bool isGreen(const QColor& c)
{
    return c.alpha() > 60 && c.green() > c.red() + 60 && c.green() > c.blue() + 40;
}

// Sends the enter or leave event directly, without moving the real pointer. sendEvent() delivers
// before it returns, so the hover state has already changed when the next line runs; only the
// animation still needs time.
void hover(QWidget* widget, bool enter)
{
    if (enter) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(widget, &event);
    } else {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }
}
} // namespace

class HudViewsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { HudTest::useReadableFont(); }

    // The rows also fix what wins when several states hold at once. Signed out, the sign-in face
    // shows although set-up and speech are both on; during set-up the status says so although
    // speech is already detected.
    void recordingCardFaces_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("setup");
        QTest::addColumn<bool>("speech");
        QTest::addColumn<QString>("status");
        QTest::newRow("signed-out") << false << true << true << QString();
        QTest::newRow("setting-up") << true << true << true << QStringLiteral("Setting up...");
        QTest::newRow("listening") << true << false << true << QStringLiteral("Listening...");
        QTest::newRow("waiting") << true << false << false << QStringLiteral("Waiting for speech...");
    }

    void recordingCardFaces()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, setup);
        QFETCH(bool, speech);
        QFETCH(QString, status);
        HudEnvironment env(QStringLiteral("hudviews-faces"));
        FakeRecordingState audio;
        audio.setRecording(true);
        audio.setAudioSetupInProgress(setup);
        audio.setSpeechDetected(speech);
        FakeSignInState auth(signedIn);
        HUDMainView card(&audio, &auth);
        card.setPalette(HudTest::schemePalette(true));
        card.resize(340, 68);
        card.show();

        QCOMPARE(card.showsSignInFace(), !signedIn);
        QCOMPARE(card.recordingView()->isVisible(), signedIn);
        QCOMPARE(card.authView()->isVisible(), !signedIn);
        if (signedIn) {
            QCOMPARE(card.recordingView()->status(), status);
            QCOMPARE(card.recordingView()->icon()->icon(), QStringLiteral("character.cursor.ibeam"));
            // The slot is as wide as the icon's rings at rest: twice the symbol size of 17.
            QCOMPARE(card.recordingView()->iconSlot()->width(), 34);
        } else {
            QCOMPARE(card.authView()->title(), QStringLiteral("Talvo"));
            QCOMPARE(card.authView()->subtitle(), QStringLiteral("Sign in to begin."));
            QCOMPARE(card.authView()->symbolName(),
                     QStringLiteral("person.crop.circle.badge.exclamationmark"));
        }
        QVERIFY(HudTest::saveScreenshot(&card, QStringLiteral("recording-card-") + QTest::currentDataTag()));
        const QImage shot = card.grab().toImage();
        // The icon area is drawn: the symbol (and its glow) colours pixels left of the text.
        const QImage iconArea = shot.copy(QRect(14, 8, 34, 52));
        QVERIFY(countPixels(iconArea, [](const QColor& c) {
                    return std::max({c.red(), c.green(), c.blue()}) > 150;
                }) > 20);
        // Green depends on sign-in and speech alone. The row that is still setting up must
        // therefore show green too, whatever its status text says.
        QCOMPARE(countPixels(shot, isGreen) > 0, signedIn && speech);
    }

    // One card lives through all the changes, so each check shows that the card follows the change
    // signals and does not just read the state when built. The scheduler is never advanced: face
    // and text must switch at once.
    void faceFollowsSignInAndStatusFollowsCoordinator()
    {
        HudEnvironment env(QStringLiteral("hudviews-follow"));
        FakeRecordingState audio;
        FakeSignInState auth(false);
        HUDMainView card(&audio, &auth);
        card.resize(340, 68);
        card.show();
        QVERIFY(card.showsSignInFace());
        auth.setAuthenticated(true);
        QVERIFY(!card.showsSignInFace());
        QCOMPARE(card.recordingView()->status(), QStringLiteral("Waiting for speech..."));
        audio.setAudioSetupInProgress(true);
        QCOMPARE(card.recordingView()->status(), QStringLiteral("Setting up..."));
        audio.setAudioSetupInProgress(false);
        audio.setSpeechDetected(true);
        QCOMPARE(card.recordingView()->status(), QStringLiteral("Listening..."));
        auth.setAuthenticated(false);
        QVERIFY(card.showsSignInFace());
    }

    // Steps starting with + begin a hover and steps starting with - end one. Icon and text share
    // the window flag, so ending the text clears it even though the icon stays the active area. An
    // empty expected name means no active area at all, which differs from the area called none.
    void interactionStateRules_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("windowHovered");
        QTest::addColumn<bool>("copyHovered");
        QTest::addColumn<QString>("active");
        QTest::newRow("ending another area keeps the active one")
            << QStringList{"+iconArea", "-textArea"} << false << false << QStringLiteral("iconArea");
        QTest::newRow("icon then text") << QStringList{"+iconArea", "-iconArea", "+textArea"} << true << false
                                        << QStringLiteral("textArea");
        QTest::newRow("leaving the active area clears it")
            << QStringList{"+dragArea", "-dragArea"} << false << false << QString();
        QTest::newRow("none has no flag") << QStringList{"+none"} << false << false << QStringLiteral("none");
        QTest::newRow("button background shares the button's flag")
            << QStringList{"+copyButtonBackground"} << false << true
            << QStringLiteral("copyButtonBackground");
    }

    void interactionStateRules()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, windowHovered);
        QFETCH(bool, copyHovered);
        QFETCH(QString, active);
        HUDInteractionState state;
        const QMetaEnum areas = QMetaEnum::fromType<HUDInteractionState::InteractionArea>();
        for (const QString& step : steps) {
            // The names in the steps are looked up in the enum's meta-object, so they must match
            // the enumerators exactly; keyToValue() gives -1 for an unknown name.
            const auto area = HUDInteractionState::InteractionArea(areas.keyToValue(step.mid(1).toLatin1()));
            step.startsWith(QLatin1Char('+')) ? state.beginHover(area) : state.endHover(area);
        }
        QCOMPARE(state.isWindowHovered(), windowHovered);
        QCOMPARE(state.isCopyButtonHovered(), copyHovered);
        QVERIFY(!state.isModeButtonHovered());
        QCOMPARE(state.activeInteractionArea().has_value(), !active.isEmpty());
        if (!active.isEmpty())
            QCOMPARE(QString::fromLatin1(areas.valueToKey(int(*state.activeInteractionArea()))), active);
    }

    void hoveringIconOrTextEnlargesTheIcon()
    {
        HudEnvironment env(QStringLiteral("hudviews-hover"));
        FakeRecordingState audio;
        FakeSignInState auth(true);
        HUDMainView card(&audio, &auth);
        card.resize(340, 68);
        card.show();
        HUDAnimatedIcon* icon = card.recordingView()->icon();
        QWidget* slot = card.recordingView()->iconSlot();
        QLabel* text = card.recordingView()->statusLabel();
        QCOMPARE(slot->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(text->cursor().shape(), Qt::ArrowCursor);

        hover(slot, true);
        // Half of the 0.15 s animation. The scale must be clearly between 1.0 and 1.1 here, which
        // a jump straight to the end would not satisfy.
        env.scheduler().advance(0.075);
        QVERIFY(icon->scale() > 1.02 && icon->scale() < 1.08);
        env.scheduler().advance(0.075);
        QCOMPARE(icon->scale(), 1.1);

        // From the icon straight onto the text: still hovered, still enlarged.
        hover(slot, false);
        hover(text, true);
        env.scheduler().advance(0.2);
        QVERIFY(card.interactionState()->isWindowHovered());
        QCOMPARE(*card.interactionState()->activeInteractionArea(),
                 HUDInteractionState::InteractionArea::textArea);
        QCOMPARE(icon->scale(), 1.1);

        hover(text, false);
        env.scheduler().advance(0.15);
        QCOMPARE(icon->scale(), 1.0);
    }

    // The icon has room around its slot: hovered, its ring is whole, and the glow of heard speech reaches
    // past the ring instead of stopping at the slot's edge.
    void theIconDrawsBeyondItsSlot_data()
    {
        QTest::addColumn<bool>("meeting");
        QTest::newRow("recording panel") << false;
        QTest::newRow("meeting panel") << true;
    }
    void theIconDrawsBeyondItsSlot()
    {
        QFETCH(bool, meeting);
        HudEnvironment env(QStringLiteral("hudviews-halo"));
        FakeRecordingState audio;
        audio.setRecording(true);
        audio.setSpeechDetected(true);
        FakeSignInState auth(true);
        MeetingHUDInteractionState interaction;
        // Declared after the fake states and the interaction object, so the view is destroyed
        // first and never outlives what it points to.
        std::unique_ptr<QWidget> host;
        HUDAnimatedIcon* icon = nullptr;
        QWidget* slot = nullptr;
        if (meeting) {
            auto* view = new MeetingHUDView(&audio, &interaction);
            view->resize(112, 68);
            host.reset(view);
            icon = view->icon();
            slot = view->iconSlot();
        } else {
            auto* card = new HUDMainView(&audio, &auth);
            card->resize(340, 68);
            host.reset(card);
            icon = card->recordingView()->icon();
            slot = card->recordingView()->iconSlot();
        }
        host->setPalette(HudTest::schemePalette(true));
        host->show();
        // Longer than the 0.2 s colour change, so the glow has settled before the icon is drawn.
        env.scheduler().advance(1.0);
        QCOMPARE(icon->geometry().center(), slot->geometry().center());
        QVERIFY(icon->width() >= slot->width() + 2 * HUDAnimatedIcon::kHaloMargin);

        // Sets the hovered size directly, as the drawing is tested here and not the animation that
        // leads to it.
        icon->setScale(1.1);
        const QImage image = icon->grab().toImage();
        const QPoint centre = icon->rect().center();
        // Radius of the outermost ring when enlarged. For the recording icon it is 34 * 1.1 / 2 =
        // 18.7, which is more than half of the 34 px slot, so a drawing cut off at the slot would
        // lose the ring's sides.
        const qreal ring =
            HUDAnimatedIcon::ringDiameters(icon->icon(), icon->iconSize()).constLast() * 1.1 / 2;
        // The enlarged ring's left and right edges are drawn.
        for (const int side : {-1, 1}) {
            const int x = centre.x() + side * int(std::round(ring));
            int alpha = 0;
            // Looks one pixel to either side as well, since rounding the radius and smoothing the
            // line can shift the edge.
            for (int dx = -1; dx <= 1; ++dx)
                alpha = std::max(alpha, qAlpha(image.pixel(x + dx, centre.y())));
            QVERIFY2(alpha > 0, qPrintable(QString::number(x)));
        }
        // The glow goes on past the ring.
        const int past = centre.x() + int(std::ceil(ring)) + 4;
        QVERIFY(past < image.width());
        QVERIFY(qAlpha(image.pixel(past, centre.y())) > 0);
    }

    // Speech gives the same green in both schemes. Without speech the light scheme uses two
    // colours, a mid grey as accent and black as sheen, while the dark scheme uses white for both.
    void accentColours_data()
    {
        QTest::addColumn<bool>("speech");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("accent");
        QTest::addColumn<QColor>("sheen");
        const QColor green = QColor::fromRgbF(0.2f, 0.85f, 0.4f);
        QTest::newRow("speech, dark") << true << true << green << green;
        QTest::newRow("speech, light") << true << false << green << green;
        QTest::newRow("quiet, dark") << false << true << QColor(Qt::white) << QColor(Qt::white);
        QTest::newRow("quiet, light")
            << false << false << QColor::fromRgbF(0.6f, 0.6f, 0.6f) << QColor(Qt::black);
    }

    void accentColours()
    {
        QFETCH(bool, speech);
        QFETCH(bool, dark);
        QFETCH(QColor, accent);
        QFETCH(QColor, sheen);
        QCOMPARE(HUDAnimatedIcon::accentColor(speech, dark), accent);
        const QList<QColor> stops = HUDAnimatedIcon::iconGradientColors(speech, dark);
        QCOMPARE(stops.size(), 3);
        // The middle stop carries the sheen, while the first stop is let through at 70 % opacity.
        // The small tolerance allows for the rounding of stored colour channels.
        QCOMPARE(stops[1], sheen);
        QVERIFY(qAbs(stops[0].alphaF() - 0.7) < 0.005);
        const QList<QColor> ring = HUDAnimatedIcon::ringGradientColors(accent);
        QCOMPARE(ring.size(), 5);
        // The ring gradient is strongest in its middle stop, which keeps the accent's own alpha,
        // and fades to 20 % where it begins.
        QCOMPARE(ring[2].alphaF(), accent.alphaF());
        QVERIFY(qAbs(ring[0].alphaF() - 0.2) < 0.005);
    }

    // The recording symbol gets two rings of twice its size, 17 * 2 = 34. Any other name in the
    // table gets one ring of 1.6 times the size: 14 * 1.6 = 22.4 and 10 * 1.6 = 16. The near miss
    // differs by one trailing space, so names must not be trimmed before they are compared.
    void ringsDependOnTheExactSymbolName_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<QList<qreal>>("diameters");
        QTest::newRow("recording") << QStringLiteral("character.cursor.ibeam") << 17.0
                                   << QList<qreal>{34, 34};
        QTest::newRow("meeting") << QStringLiteral("app.badge.checkmark") << 14.0 << QList<qreal>{22.4};
        QTest::newRow("near miss") << QStringLiteral("character.cursor.ibeam ") << 10.0 << QList<qreal>{16};
    }

    void ringsDependOnTheExactSymbolName()
    {
        QFETCH(QString, icon);
        QFETCH(qreal, size);
        QFETCH(QList<qreal>, diameters);
        const QList<qreal> actual = HUDAnimatedIcon::ringDiameters(icon, size);
        // Checked before the loop, which uses the same index for both lists.
        QCOMPARE(actual.size(), diameters.size());
        for (qsizetype i = 0; i < actual.size(); ++i)
            QVERIFY(qFuzzyCompare(actual[i], diameters[i]));
    }

    // During set-up the blend is linear: 2/60 s of 0.05 s is about 0.67, inside the limits 0.64
    // and 0.69. Otherwise it starts slowly: after a quarter of 0.2 s a linear blend would be at
    // 0.25, above the limit of 0.2, while halfway through it has caught up to about 0.5.
    void colourChangeTiming_data()
    {
        QTest::addColumn<bool>("setup");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("probe");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        // The colours move at display rate (60 frames a second); probes fall on frames.
        QTest::newRow("during set-up: 0.05 s, linear") << true << 0.05 << 2.0 / 60 << 0.64 << 0.69;
        QTest::newRow("otherwise: 0.2 s, slow start") << false << 0.2 << 0.05 << 0.05 << 0.2;
        QTest::newRow("otherwise: 0.2 s, halfway") << false << 0.2 << 0.1 << 0.45 << 0.55;
    }

    void colourChangeTiming()
    {
        QFETCH(bool, setup);
        QFETCH(double, seconds);
        QFETCH(double, probe);
        QFETCH(double, low);
        QFETCH(double, high);
        HudEnvironment env(QStringLiteral("hudviews-colour"));
        FakeRecordingState audio;
        audio.setAudioSetupInProgress(setup);
        HUDAnimationState state;
        HUDAnimatedIcon icon(&state, &audio, QStringLiteral("character.cursor.ibeam"), 17);
        QCOMPARE(icon.speechBlend(), 0.0);
        audio.setSpeechDetected(true);
        env.scheduler().advance(probe);
        QVERIFY2(icon.speechBlend() > low && icon.speechBlend() < high,
                 qPrintable(QString::number(icon.speechBlend())));
        // Brings the total to 1 ms before the end, where the blend must still be short of 1; the
        // next step goes 1 ms beyond it. Together they pin the duration down from both sides.
        env.scheduler().advance(seconds - probe - 0.001);
        QVERIFY(icon.speechBlend() < 1.0);
        env.scheduler().advance(0.002);
        QCOMPARE(icon.speechBlend(), 1.0);
        // And back to neutral the same way.
        audio.setSpeechDetected(false);
        env.scheduler().advance(seconds + 0.001);
        QCOMPARE(icon.speechBlend(), 0.0);
    }

    // In either scheme speech turns the icon green; without speech it stands out from the panel: white on
    // the dark panel, dark grey to black on the light one (a white icon there would vanish).
    void speechTurnsTheIconGreen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    // Renders the icon with speech given as an argument, so both looks come from one icon without
    // touching the recording state or waiting for the colour to change.
    void speechTurnsTheIconGreen()
    {
        QFETCH(bool, dark);
        HudEnvironment env(QStringLiteral("hudviews-green"));
        FakeRecordingState audio;
        HUDAnimationState state;
        HUDAnimatedIcon icon(&state, &audio, QStringLiteral("character.cursor.ibeam"), 17);
        icon.setPalette(HudTest::schemePalette(dark));
        const QImage quiet = icon.render(false, QSize(48, 48), 1.0);
        const QImage speech = icon.render(true, QSize(48, 48), 1.0);
        QCOMPARE(countPixels(quiet, isGreen), 0);
        QVERIFY(countPixels(speech, isGreen) > 30);
        // Both draw the symbol's shape, solid, near the centre.
        const auto solid = [](const QColor& c) {
            return c.alpha() > 200;
        };
        QVERIFY(countPixels(quiet.copy(14, 14, 20, 20), solid) > 20);
        QVERIFY(countPixels(speech.copy(14, 14, 20, 20), solid) > 20);
        const auto light = [](const QColor& c) {
            return c.alpha() > 200 && c.lightness() > 230;
        };
        const auto darkGrey = [](const QColor& c) {
            return c.alpha() > 200 && c.lightness() < 170;
        };
        QVERIFY(countPixels(quiet, dark ? light : darkGrey) > 20);
        // The opposite tone must be missing entirely. One solid light pixel in the light scheme,
        // or one dark pixel in the dark scheme, is enough to fail.
        QCOMPARE(countPixels(quiet, dark ? darkGrey : light), 0);
        const QColor backdrop = HudTest::schemePalette(dark).color(QPalette::Window);
        // Every solid pixel of the quiet icon differs clearly from the panel behind it.
        QCOMPARE(countPixels(quiet,
                             [&](const QColor& c) {
                                 return c.alpha() > 200 && qAbs(c.lightness() - backdrop.lightness()) < 60;
                             }),
                 0);
    }

    // A new state must already hold the values that a reset sets, so that the first reset sends no
    // glow signal and leaves the drawn image identical.
    void resettingAFreshStateChangesNothingDrawn()
    {
        HudEnvironment env(QStringLiteral("hudviews-reset"));
        FakeRecordingState audio;
        HUDAnimationState state;
        HUDAnimatedIcon icon(&state, &audio, QStringLiteral("app.badge.checkmark"), 14);
        const QImage before = icon.render(false, QSize(40, 40), 1.0);
        QSignalSpy glow(&state, &HUDAnimationState::glowIntensityChanged);
        state.setShouldAnimate(false);
        state.resetAnimations();
        QCOMPARE(glow.count(), 0);
        QCOMPARE(icon.render(false, QSize(40, 40), 1.0), before);
        QCOMPARE(state.shouldAnimate(), false);
        QCOMPARE(state.ringAxis1(), QVector3D(0, 1, 0));
        QCOMPARE(state.ringAxis2(), QVector3D(1, 0, 0));

        // With changed values the reset does act, but not on everything: the glow goes from 2.0
        // back to 1.5, while the ring axis keeps its new direction.
        state.setGlowIntensity(2.0);
        state.setRingAxis1(QVector3D(0, 0, 1));
        state.resetAnimations();
        QCOMPARE(state.glowIntensity(), 1.5);
        QCOMPARE(state.ringAxis1(), QVector3D(0, 0, 1));
    }

    void meetingIconHover()
    {
        HudEnvironment env(QStringLiteral("hudviews-meeting-hover"));
        FakeRecordingState audio;
        MeetingHUDInteractionState interaction;
        MeetingHUDView view(&audio, &interaction);
        view.resize(112, 68);
        view.show();
        HUDAnimatedIcon* icon = view.icon();
        QWidget* slot = view.iconSlot();
        QCOMPARE(icon->icon(), QStringLiteral("app.badge.checkmark"));
        QCOMPARE(slot->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(view.animationState()->shouldAnimate());

        hover(slot, true);
        // The interaction state reports the target scale at once; the icon's own scale then moves
        // towards it over 0.15 s.
        QCOMPARE(interaction.currentScale(MeetingHUDInteractionState::InteractionArea::iconArea), 1.1);
        env.scheduler().advance(0.05);
        // Ease-out: most of the way there after a third of the time.
        QVERIFY(icon->scale() > 1.04);
        env.scheduler().advance(0.1);
        QCOMPARE(icon->scale(), 1.1);
        hover(slot, false);
        env.scheduler().advance(0.15);
        QCOMPARE(icon->scale(), 1.0);

        // Hiding the view must also switch its animation off, so that nothing keeps running for a
        // panel nobody sees.
        view.hide();
        QVERIFY(!view.animationState()->shouldAnimate());
    }

    // The meeting panel shows only its icon; a screen reader finds it by name and is told what it means.
    void theMeetingPanelIsNamedForScreenReaders()
    {
        HudEnvironment env(QStringLiteral("hudviews-meeting-names"));
        FakeRecordingState audio;
        MeetingHUDController meeting(&audio);
        meeting.show();
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(meeting.window());
        QVERIFY(window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Talvo is recording a meeting"));
        // Searches the accessibility tree level by level: nodes are taken from the front and their
        // children added at the back. It stops at the first node with the icon's name, or with
        // none once the list is empty.
        QList<QAccessibleInterface*> open{window};
        QAccessibleInterface* icon = nullptr;
        while (!open.isEmpty() && !icon) {
            QAccessibleInterface* node = open.takeFirst();
            if (node->text(QAccessible::Name) == QStringLiteral("Recording a meeting"))
                icon = node;
            for (int i = 0; i < node->childCount(); ++i)
                open << node->child(i);
        }
        QVERIFY(icon);
        // The name belongs to the slot, not to the icon widget drawn over it, so the slot is what
        // screen readers and tooltips have to find.
        QCOMPARE(icon->object(), meeting.view()->iconSlot());
        QVERIFY(icon->text(QAccessible::Description).contains(QStringLiteral("meeting note")));

        // A sighted person resting the pointer on the icon is told the same, though the panel is never
        // active.
        QVERIFY(!meeting.window()->isActiveWindow());
        QWidget* slot = meeting.view()->iconSlot();
        QTest::mouseMove(slot, slot->rect().center());
        // The tooltip appears after Qt's own delay in real time, which env.scheduler() does not
        // control, hence the generous limit of 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), QStringLiteral("Recording a meeting"), 10000);
        // The tooltip is a window of its own and shared by the whole application, so it is removed
        // before the next test runs.
        QToolTip::hideText();
        meeting.hide();
    }

    void meetingBackdropFollowsTheScheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Checks the colour first as a plain value and then as drawn. The dark backdrop takes the
    // palette's window colour and the light one is white, both at 90 % opacity.
    void meetingBackdropFollowsTheScheme()
    {
        QFETCH(bool, dark);
        HudEnvironment env(QStringLiteral("hudviews-meeting-scheme"));
        const QPalette palette = HudTest::schemePalette(dark);
        const QColor colour = MeetingHUDView::backdropColor(palette);
        QCOMPARE(colour.alphaF(), 0.9f);
        // rgb() reports full opacity whatever the colour's alpha is, so this compares the hue
        // alone and the line above covers the alpha.
        QCOMPARE(colour.rgb(), dark ? palette.color(QPalette::Window).rgb() : QColor(Qt::white).rgb());

        FakeRecordingState audio;
        MeetingHUDInteractionState interaction;
        MeetingHUDView view(&audio, &interaction);
        view.setPalette(palette);
        view.resize(112, 68);
        view.show();
        const QImage shot = view.grab().toImage();
        const QRect backdrop = view.backdropRect();
        QVERIFY(backdrop.width() < 112 && backdrop.height() < 68);
        // Two pixels in from the left edge at half height, which avoids the rounded-off edge and
        // the dot. At 2,2 the view must be fully transparent, so the backdrop does not fill the
        // whole widget.
        QVERIFY(qAbs(shot.pixelColor(backdrop.left() + 2, backdrop.center().y()).alphaF() - 0.9) < 0.05);
        QCOMPARE(shot.pixelColor(2, 2).alpha(), 0);
        // A red dot on the backdrop, before the icon, says "recording" in either scheme.
        const QRect dot = view.recordingDotRect();
        QVERIFY(backdrop.contains(dot));
        QVERIFY(dot.right() < view.iconSlot()->geometry().left());
        // Probed at the dot's centre, with limits wide enough for a shade of red but too narrow
        // for white, grey or the green of heard speech.
        const QColor drawn = shot.pixelColor(dot.center());
        QVERIFY2(drawn.red() > 180 && drawn.green() < 110 && drawn.blue() < 110, qPrintable(drawn.name()));
        QVERIFY(HudTest::saveScreenshot(&view, QStringLiteral("meeting-panel-") + QTest::currentDataTag()));
    }
};

// Supplies a main() that creates the application object and runs the class. It is enough here
// because no screen layout has to be prepared beforehand.
QTEST_MAIN(HudViewsTest)
#include "tst_hudviews.moc"
