/*
 * Drives one illustration pane per case through step numbers and reads back its content kind, its
 * picture and its child widgets. The practice environment is declared before the pane in each test
 * because context() hands the pane its scheduler, notification centre and defaults, which must
 * still be there when the pane is destroyed. A slot ending in `_data` supplies the rows for the
 * slot of the same name. The scheme test judges the pane by its rendered pixels, and the
 * screenshot test writes pictures when they are asked for.
 */
#include "PracticeTestKit.h"

#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatUiContext.h"
#include "chat_ui/MultilineTextField.h"
#include "defaults/DefaultsKeys.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/PracticeCard.h"
#include "onboarding/PrivacyPanel.h"
#include "onboarding/StepIllustrationPane.h"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

// The pane beside the wizard's pages: what it shows for each step, and the practice field that keeps its
// text across the two practice steps and sends nothing anywhere.
class IllustrationPaneTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { PracticeTest::useReadableFont(); }

    void contentFollowsTheStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<StepIllustrationPane::Content>("content");
        QTest::addColumn<QString>("picture");
        using C = StepIllustrationPane::Content;
        // Steps without an illustration of their own (0, 1, 6 and 9) and a number below the range
        // (-1) are expected to fall back to the placeholder.
        QTest::newRow("0") << 0 << C::placeholder << QString();
        QTest::newRow("1") << 1 << C::placeholder << QString();
        QTest::newRow("2 download") << 2 << C::privacyPanel << QString();
        QTest::newRow("3 microphone") << 3 << C::picture << QStringLiteral(":/onboarding/mic_setup.svg");
        QTest::newRow("4 accessibility")
            << 4 << C::picture << QStringLiteral(":/onboarding/access_setup.svg");
        QTest::newRow("5 key") << 5 << C::picture << QStringLiteral(":/onboarding/fn_setup.svg");
        QTest::newRow("6") << 6 << C::placeholder << QString();
        QTest::newRow("7 push-to-talk") << 7 << C::practiceCard << QString();
        QTest::newRow("8 hands-free") << 8 << C::practiceCard << QString();
        QTest::newRow("9") << 9 << C::placeholder << QString();
        QTest::newRow("-1") << -1 << C::placeholder << QString();
    }

    void contentFollowsTheStep()
    {
        QFETCH(int, step);
        QFETCH(StepIllustrationPane::Content, content);
        QFETCH(QString, picture);
        PracticeEnvironment env(QStringLiteral("pane-content"));
        StepIllustrationPane pane(context(env), env.defaults());
        pane.resize(575, 600);
        pane.show();
        pane.setStep(step);
        QCOMPARE(pane.content(), content);
        QCOMPARE(pane.picture(), picture);
        // A matching path is not enough: the file must also exist in the compiled-in resources, or
        // the pane would have nothing to draw.
        if (!picture.isEmpty())
            QVERIFY(QFile::exists(picture));
        if (content == StepIllustrationPane::Content::placeholder) {
            const auto labels = pane.findChildren<QLabel*>();
            // isVisible() also asks the label's parents, so a placeholder label that exists on a
            // page not being shown does not count.
            QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](QLabel* l) {
                return l->isVisible() && l->text() == QStringLiteral("Screenshot Placeholder");
            }));
        }
    }

    // The guide opens on the placeholder: the privacy panel and the practice card are made when their step
    // first comes, once, and shown from then on.
    void panelAndCardAreMadeWhenTheirStepComes()
    {
        PracticeEnvironment env(QStringLiteral("pane-made"));
        StepIllustrationPane pane(context(env), env.defaults());
        pane.resize(575, 600);
        pane.show();
        pane.setStep(1);
        // A null pointer is how the pane says that a part has not been made yet.
        QVERIFY(!pane.privacyPanel());
        QVERIFY(!pane.practiceCard());

        pane.setStep(2);
        PrivacyPanel* panel = pane.privacyPanel();
        QVERIFY(panel && panel->isVisible());
        QVERIFY(!pane.practiceCard());
        pane.setStep(7);
        PracticeCard* card = pane.practiceCard();
        QVERIFY(card && card->isVisible());
        QVERIFY(!panel->isVisible());
        // Going back to 2 and then to 8, not 7, shows two things by comparing pointers: a second
        // visit makes no new panel, and both practice steps share one card.
        pane.setStep(2);
        pane.setStep(8);
        QCOMPARE(pane.privacyPanel(), panel);
        QCOMPARE(pane.practiceCard(), card);
        QVERIFY(card->isVisible());
        pane.setStep(0);
        QVERIFY(!card->isVisible());
    }

    // The pictures of the settings follow the desktop's scheme: on a dark one, their windows, fields and keys
    // are dark, not white patches on the dark pane.
    void picturesFollowTheScheme_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("microphone") << 3;
        QTest::newRow("accessibility") << 4;
        QTest::newRow("key") << 5;
    }

    void picturesFollowTheScheme()
    {
        QFETCH(int, step);
        PracticeEnvironment env(QStringLiteral("pane-scheme"));
        StepIllustrationPane pane(context(env), env.defaults());
        pane.resize(575, 600);
        pane.show();
        pane.setStep(step);
        // Share of the pane's pixels with a lightness above 235 out of 255. The dark palette's
        // text colour (235, 235, 240) has a lightness of about 237 and so counts as white, which
        // is why the dark case below allows a small share and not zero.
        const auto whiteShare = [&pane] {
            const QImage image = pane.grab().toImage();
            qsizetype white = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    white += QColor(image.pixel(x, y)).lightness() > 235 ? 1 : 0;
            return double(white) / (qsizetype(image.width()) * image.height());
        };
        // Without this lower bound a pane that draws no picture could pass the dark check. At 575
        // by 600, with one image pixel per unit, 0.15 is 51,750 of 345,000 pixels, and the dark
        // limit of 0.02 is 6,900.
        QVERIFY2(whiteShare() > 0.15, "the light picture is drawn");
        QPalette dark = pane.palette();
        dark.setColor(QPalette::Window, QColor(36, 36, 38));
        dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
        dark.setColor(QPalette::Base, QColor(28, 28, 30));
        dark.setColor(QPalette::Text, QColor(235, 235, 240));
        pane.setPalette(dark);
        const double share = whiteShare();
        QVERIFY2(share < 0.02, qPrintable(QStringLiteral("%1 of the pane is white").arg(share)));
        // A default palette removes the pane's own colours. The same pane must turn light again,
        // so a picture rendered once for the dark scheme and kept would fail.
        pane.setPalette(QPalette());
        QVERIFY(whiteShare() > 0.15);
    }

    // The pictures draw no desktop's coloured window buttons, and the key picture's lit key reads as the key
    // chosen to play fn, also once another is chosen.
    void picturesAreNeutralAndNameTheChosenKey_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("cap");
        // An empty `stored` leaves the setting untouched, so this row covers the key used when
        // none was chosen. The cap drops the side of the keyboard: Alt_R reads "alt".
        QTest::newRow("default") << QString() << QStringLiteral("ctrl");
        QTest::newRow("right alt") << QStringLiteral("Alt_R") << QStringLiteral("alt");
        QTest::newRow("menu") << QStringLiteral("Menu") << QStringLiteral("menu");
        QTest::newRow("f13") << QStringLiteral("F13") << QStringLiteral("F13");
    }

    void picturesAreNeutralAndNameTheChosenKey()
    {
        QFETCH(QString, stored);
        QFETCH(QString, cap);
        PracticeEnvironment env(QStringLiteral("pane-neutral"));
        if (!stored.isEmpty())
            env.defaults().set(DefaultsKeys::fnStandInKey, stored);
        StepIllustrationPane pane(context(env), env.defaults());
        for (const int step : {3, 4}) {
            pane.setStep(step);
            // The three colours are searched for as text in the picture's source, so no rendering
            // is needed and the pane is never shown.
            for (const char* colour : {"#ff5f57", "#febc2e", "#28c840"})
                QVERIFY2(!pane.shownPicture().contains(colour), colour);
        }
        pane.setStep(5);
        // The angle brackets tie the match to a whole text element: for Alt_R the search is for
        // ">alt<", which a longer word containing "alt" does not satisfy.
        QVERIFY(pane.shownPicture().contains(QByteArray('>' + cap.toUtf8() + '<')));
        QVERIFY(!pane.shownPicture().contains(">fn<"));
        // The setting changes while step 5 is already on show and setStep() is not called again,
        // so the pane has to follow the store by itself.
        env.defaults().set(DefaultsKeys::fnStandInKey, QStringLiteral("Super_R"));
        QVERIFY(pane.shownPicture().contains(">super<"));
    }

    // Talvo dictates with a tap of Control+Alt: the practice says so, whichever key plays fn.
    void practiceInstructionsTeachTheDictationKeys_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("instructions");
        QTest::newRow("push-to-talk") << 7
                                      << QStringList{QStringLiteral("Click into the text field below"),
                                                     QStringLiteral("Tap Control+Alt and speak"),
                                                     QStringLiteral("Tap Control+Alt again to transcribe")};
        QTest::newRow("hands-free") << 8
                                    << QStringList{
                                           QStringLiteral("Click into the text field below"),
                                           QStringLiteral("Tap Control+Alt to start recording and speak"),
                                           QStringLiteral("Tap Control+Alt again when you're done")};
    }

    void practiceInstructionsTeachTheDictationKeys()
    {
        QFETCH(int, step);
        QFETCH(QStringList, instructions);
        PracticeEnvironment env(QStringLiteral("pane-instructions"));
        // Another key than the default plays fn here, so instructions built from that setting
        // would differ from the expected Control+Alt texts.
        env.defaults().set(DefaultsKeys::fnStandInKey, QStringLiteral("Menu"));
        StepIllustrationPane pane(context(env), env.defaults());
        pane.setStep(step);
        pane.show();
        QCOMPARE(pane.practiceCard()->instructions(), instructions);
        // Rebuilt rows are shown too: switching from the other practice step keeps them visible.
        pane.setStep(step == 7 ? 8 : 7);
        pane.setStep(step);
        const auto rows = pane.practiceCard()->findChildren<StepInstructionView*>();
        // Three is the number of instructions on either step. Old rows left visible would raise
        // the count, and new rows never shown would lower it.
        QCOMPARE(std::count_if(rows.cbegin(), rows.cend(), [](QWidget* w) { return w->isVisible(); }), 3);
    }

    void practiceTextStaysAcrossStepsAndSendingOnlyEmptiesIt()
    {
        PracticeEnvironment env(QStringLiteral("pane-practice"));
        StepIllustrationPane pane(context(env), env.defaults());
        pane.resize(575, 600);
        pane.show();
        pane.setStep(7);
        // This pointer is compared again after the step changes: the text survives because the
        // field itself is kept, not because its text is copied to a new one.
        ChatInputView* field = pane.practiceCard()->field();
        QCOMPARE(field->width(), 375);
        QTest::keyClicks(field->field(), QStringLiteral("hi"));
        QCOMPARE(pane.practiceCard()->demoMessage(), QStringLiteral("hi"));
        pane.setStep(8);
        QCOMPARE(pane.practiceCard()->field(), field);
        QCOMPARE(pane.practiceCard()->demoMessage(), QStringLiteral("hi"));

        // One click must give one signal and an empty field. Nothing but the spy listens in this
        // test, so the emptying comes from the practice card or the field, not from an answer to
        // the message.
        QSignalSpy sent(field, &ChatInputView::sendRequested);
        field->sendButton()->click();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(pane.practiceCard()->demoMessage(), QString());
        QVERIFY(pane.practiceCard()->arrow()->isVisible());
        // Only the send control is offered: attaching and model picking mean nothing here.
        int visibleButtons = 0;
        // The other tool buttons may exist as long as they are hidden; a visible one adds 1 to the
        // count.
        for (QToolButton* button : field->findChildren<QToolButton*>())
            visibleButtons += button->isVisible();
        QCOMPARE(visibleButtons, 1);
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void screenshots()
    {
        // Skipping comes before the palette is touched, so a skipped row leaves the application's
        // colours as they were.
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        QFETCH(bool, dark);
        PracticeEnvironment env(QStringLiteral("pane-shots"));
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(PracticeTest::schemePalette(dark));
        StepIllustrationPane pane(context(env), env.defaults());
        pane.resize(575, 600);
        pane.show();
        for (int step : {2, 3, 4, 5, 7, 8, 1}) {
            pane.setStep(step);
            // Time is virtual, so work the step scheduled for the next half second runs only
            // through this call; the picture is taken after it.
            env.scheduler().advance(0.5);
            QVERIFY(PracticeTest::saveScreenshot(&pane, QStringLiteral("pane-%1-%2").arg(step).arg(scheme)));
        }
        // The palette belongs to the application and outlives the pane, so it is put back for
        // whatever runs next.
        QApplication::setPalette(QPalette());
    }

private:
    static ChatUiContext context(PracticeEnvironment& env)
    {
        return ChatUiContext{env.scheduler(), env.notifications(), env.defaults()};
    }
};

QTEST_MAIN(IllustrationPaneTest)
#include "tst_illustration_pane.moc"
