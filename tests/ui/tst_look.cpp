/*
 * Tests how the interface looks: colours taken from a palette, symbol and emoji pictures, fonts,
 * spring motion and where the main window is placed. The pictures are judged by counting pixels
 * after conversion to an image, so the checks hold without reference files. Calculations such as
 * contrast, spring values and window frames are called directly with numbers from the data rows.
 * One test changes the palette of the whole application and puts it back, since the tests share
 * one process and one application object.
 */
#include "main_window/MainWindow.h"
#include "ui/ClearButton.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/ReadablePlaceholders.h"
#include "ui/Spring.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

class LookTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls a slot whose name ends in _data before the slot of the same name, then runs
    // that slot once for each row.
    void darkModeComesFromThePalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << QColor(239, 239, 239) << false;
        QTest::newRow("dark") << QColor(30, 30, 30) << true;
    }

    // The palette is built by hand, so the desktop's own colours play no part. Text and window are
    // set as a pair, white on dark or black on light, as a real palette would have them.
    void darkModeComesFromThePalette()
    {
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        QCOMPARE(Theme::isDark(palette), dark);
        // The named colour has a dark and a light variant, and the palette passed in chooses
        // between them: the row with window 30, 30, 30 must give 255, 69, 58.
        QCOMPARE(Theme::named(Theme::Named::Red, palette), dark ? QColor(255, 69, 58) : QColor(255, 59, 48));
        QCOMPARE(Theme::secondaryText(palette).alphaF(), 0.6f);
    }

    // A desktop palette may keep a prompt colour made for light fields: on a dark field the prompt of every
    // message box would be unreadable. It is made readable, and a readable one is left as it is.
    void fieldPromptsStayReadable_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("prompt");
        QTest::addColumn<bool>("kept");
        QTest::newRow("dark field, prompt for light fields")
            << QColor(28, 28, 30) << QColor(235, 235, 240) << QColor(60, 60, 60) << false;
        QTest::newRow("dark field, readable prompt")
            << QColor(28, 28, 30) << QColor(235, 235, 240) << QColor(150, 150, 155) << true;
        QTest::newRow("light field, prompt for dark fields")
            << QColor(255, 255, 255) << QColor(29, 29, 31) << QColor(235, 235, 235) << false;
        QTest::newRow("light field, readable prompt")
            << QColor(255, 255, 255) << QColor(29, 29, 31) << QColor(110, 110, 115) << true;
    }

    // The row's prompt colour goes in through the application palette and is read back from a
    // widget, so what is measured is the colour a text box really gets. The kept column says
    // whether it must come back unchanged.
    void fieldPromptsStayReadable()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, prompt);
        QFETCH(bool, kept);
        const QPalette before = QApplication::palette();
        // A failed check returns from the slot at once, so the palette is restored by a guard and
        // not by a last line that might not be reached.
        const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        // Installed before the row's palette is set, so the new colours arrive as a later palette
        // change, as they do when the desktop switches theme.
        ReadablePlaceholders::install();
        QPalette palette = before;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::PlaceholderText, prompt);
        QApplication::setPalette(palette);
        // Created after the palette is set, so that it takes its colours from it.
        QPlainTextEdit box;
        box.setPlaceholderText(QStringLiteral("Message llama3.2…"));
        const QColor shown = box.palette().color(QPalette::PlaceholderText);
        QVERIFY2(ReadablePlaceholders::contrast(shown, base) >= ReadablePlaceholders::minimumContrast,
                 qPrintable(shown.name(QColor::HexArgb)));
        // Still a prompt: it stands out less than the text does.
        QVERIFY(ReadablePlaceholders::contrast(shown, base) < ReadablePlaceholders::contrast(text, base));
        QCOMPARE(shown == prompt, kept);
    }

    // Asks for a symbol in pure red and checks that the tint has replaced its colours, and that
    // enough of it is drawn: more than 40 of the 576 pixels.
    void symbolsAreRecoloured()
    {
        const QImage image =
            Icons::pixmap(QStringLiteral("mic.fill"), QSize(24, 24), QColor(255, 0, 0)).toImage();
        QCOMPARE(image.size(), QSize(24, 24));
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only nearly opaque pixels are compared. In the soft edges, colour is stored with
                // few steps and may come back rounded.
                if (c.alpha() > 200) {
                    QCOMPARE(c.red(), 255);
                    QCOMPARE(c.green(), 0);
                    ++red;
                }
            }
        }
        QVERIFY(red > 40);
    }

    // A symbol asked for again (every paint of the icon that shows it) is the one drawn the first time; a
    // change of colour, size or pixel ratio draws it anew.
    void aSymbolIsDrawnOncePerColourAndSize()
    {
        const QString name = QStringLiteral("mic.fill");
        const QPixmap red = Icons::pixmap(name, QSize(24, 24), QColor(255, 0, 0));
        // Copies of a pixmap share a cache key until one is changed, so equal keys show that the
        // same picture was handed out and not an equal one drawn again.
        QCOMPARE(Icons::pixmap(name, QSize(24, 24), QColor(255, 0, 0)).cacheKey(), red.cacheKey());

        const QPixmap blue = Icons::pixmap(name, QSize(24, 24), QColor(0, 0, 255));
        QVERIFY(blue.cacheKey() != red.cacheKey());
        const QImage image = blue.toImage();
        bool blueSeen = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Any pixel that shows at all must be free of red, soft edges included, so nothing
                // of the red picture drawn before can remain in the blue one.
                QVERIFY(c.alpha() == 0 || c.red() == 0);
                blueSeen = blueSeen || (c.alpha() > 200 && c.blue() == 255);
            }
        QVERIFY(blueSeen);
        QCOMPARE(Icons::pixmap(name, QSize(32, 32), QColor(255, 0, 0)).size(), QSize(32, 32));
        const QPixmap sharp = Icons::pixmap(name, QSize(24, 24), QColor(255, 0, 0), 2.0);
        // The size of a pixmap counts device pixels: 24 at a ratio of 2 gives 48, still shown 24
        // wide.
        QCOMPARE(sharp.size(), QSize(48, 48));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        // The tint's own transparency is part of the colour.
        const QImage faint = Icons::pixmap(name, QSize(24, 24), QColor(255, 0, 0, 128)).toImage();
        int strongest = 0;
        for (int y = 0; y < faint.height(); ++y)
            for (int x = 0; x < faint.width(); ++x)
                strongest = std::max(strongest, faint.pixelColor(x, y).alpha());
        // A fully covered pixel should have the tint's alpha, 128. Ignoring that alpha would give
        // 255, and applying it twice about 64; both fall outside the range, which leaves a little
        // room for rounding.
        QVERIFY2(strongest > 100 && strongest <= 130, qPrintable(QString::number(strongest)));
    }

    // A name that is not known must still leave something to see, both as a pixmap and through an
    // icon, so that a mistyped name shows up on screen as a mark and not as a gap.
    void unknownSymbolGivesAVisiblePlaceholder()
    {
        QVERIFY(!Icons::has(QStringLiteral("no.such.symbol")));
        const QImage image =
            Icons::pixmap(QStringLiteral("no.such.symbol"), QSize(32, 32), Qt::black).toImage();
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += image.pixelColor(x, y).alpha() > 0;
        QVERIFY(drawn > 10);
        QVERIFY(!Icons::symbol(QStringLiteral("no.such.symbol")).pixmap(16, 16).isNull());
    }

    // An emoji icon is drawn in colour at the size and pixel ratio it is shown at, and fainter when disabled.
    void emojiIsDrawnAtTheSizeItIsShown_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("16 px") << 16 << 1.0;
        QTest::newRow("16 px at 200 %") << 16 << 2.0;
        QTest::newRow("40 px") << 40 << 1.0;
    }

    // Sums the alpha of the whole picture for the normal and the disabled mode, so fainter can be
    // tested as one number: the disabled sum must be under half the normal one.
    void emojiIsDrawnAtTheSizeItIsShown()
    {
        QFETCH(int, side);
        QFETCH(qreal, ratio);
        // One picture made of several code points: a runner, a zero-width joiner and the male
        // sign.
        const QIcon icon = Icons::emoji(QStringLiteral("🏃\u200d♂️"));
        const auto opacity = [&](QIcon::Mode mode) {
            const QPixmap pixmap = icon.pixmap(QSize(side, side), ratio, mode);
            const QImage image = pixmap.toImage();
            // The check macros leave with a plain return, which does not compile in a lambda that
            // returns a number. Each therefore sits in a small lambda of its own; a failure leaves
            // only that one, and is still recorded against the test.
            [&] {
                QCOMPARE(image.size(), QSize(side, side) * ratio);
            }();
            qint64 alpha = 0;
            int coloured = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    alpha += c.alpha();
                    // Counts pixels that are both visible and clearly coloured, which a grey or
                    // black outline glyph would not have. At 16 by 16 the limit is 256 / 20 = 12,
                    // so 13 are needed.
                    coloured += c.alpha() > 40 && c.saturation() > 60;
                }
            }
            [&] {
                QVERIFY2(coloured > image.width() * image.height() / 20, "no colour picture drawn");
            }();
            return alpha;
        };
        const qint64 normal = opacity(QIcon::Normal);
        const qint64 disabled = opacity(QIcon::Disabled);
        QVERIFY(disabled < normal / 2);
    }

    // A search field gets its clear button once it holds text (the button's picture is looked up in the icon
    // themes, which an empty field at start-up need not pay for), and the button clears the field.
    void aSearchFieldsClearButtonComesWithItsText()
    {
        QLineEdit field;
        ClearButton::addOnceTyped(&field);
        field.resize(200, 30);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        QVERIFY(!field.isClearButtonEnabled());
        QTest::keyClicks(&field, QStringLiteral("ab"));
        QVERIFY(field.isClearButtonEnabled());
        QToolButton* button = nullptr;
        // The field may hold tool buttons that are hidden; the one wanted is the one that shows.
        for (QToolButton* child : field.findChildren<QToolButton*>())
            if (child->isVisibleTo(&field))
                button = child;
        QVERIFY(button);
        // A click on a disabled button does nothing, so the test waits until the button can be
        // pressed.
        QTRY_VERIFY(button->isEnabled());
        button->click();
        QCOMPARE(field.text(), QString());

        // A field that already has text when it is handed over gets its button at once, without
        // waiting for typing.
        QLineEdit filled(QStringLiteral("kept"));
        ClearButton::addOnceTyped(&filled);
        QVERIFY(filled.isClearButtonEnabled());
    }

    void springSettlesAtItsTarget_data()
    {
        QTest::addColumn<double>("response");
        QTest::addColumn<double>("damping");
        QTest::addColumn<bool>("overshoots");
        QTest::newRow("bouncy") << 0.4 << 0.6 << true;
        QTest::newRow("critical") << 0.3 << 1.0 << false;
        QTest::newRow("overdamped") << 0.5 << 1.5 << false;
    }

    // Checks the curve first and then the animation that plays it. The curve runs from 0 to about
    // 1 in seconds, the animation from 0 to 100 in whole milliseconds, so the second half also
    // tests the conversion between them.
    void springSettlesAtItsTarget()
    {
        QFETCH(double, response);
        QFETCH(double, damping);
        QFETCH(bool, overshoots);
        const Spring spring(response, damping);
        QCOMPARE(spring.value(0), 0.0);
        QVERIFY(qAbs(spring.value(spring.settlingTime()) - 1.0) < 0.002);
        double peak = 0;
        // Samples the curve every 5 ms for its highest point. The margin of 0.001 keeps rounding
        // near the target from counting as an overshoot.
        for (double t = 0; t < spring.settlingTime(); t += 0.005)
            peak = std::max(peak, spring.value(t));
        QCOMPARE(peak > 1.001, overshoots);
        QObject target;
        target.setProperty("x", 0.0);
        SpringAnimation animation(&target, "x", spring);
        animation.setStartValue(0.0);
        animation.setEndValue(100.0);
        QCOMPARE(animation.duration(), spring.durationMs());
        animation.start();
        // Paused so that only setCurrentTime moves it; otherwise the running clock could change
        // the value between setting and reading.
        animation.pause();
        const int quarter = animation.duration() / 4;
        animation.setCurrentTime(quarter);
        // The time in milliseconds is turned into a share of the duration and then into seconds on
        // the spring's own scale.
        const double expected =
            100 * spring.value(double(quarter) / animation.duration() * spring.settlingTime());
        QVERIFY(qAbs(target.property("x").toDouble() - expected) < 0.01);
        animation.setCurrentTime(animation.duration());
        // The end must be exactly 100. The curve itself is only known to be within 0.002 of its
        // target there, which would be up to 0.2 here.
        QCOMPARE(target.property("x").toDouble(), 100.0);
    }

    void fontsHaveTheAskedSizeAndWeight()
    {
        const QFont font = Fonts::system(13, QFont::DemiBold);
        QCOMPARE(font.pointSizeF(), 13.0);
        QCOMPARE(font.weight(), QFont::DemiBold);
        // What is drawn, not what was asked for: a theme may name a font that is not fixed pitch.
        QVERIFY(QFontInfo(Fonts::monospaced(12)).fixedPitch());
    }

    void mainWindowIsCentredOnTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        // Across, (1440 - 1300) / 2 = 70. Down, the 75 spare pixels halve to 37, and the panel's
        // 25 are added: 62.
        QTest::newRow("panel at the top") << QRect(0, 25, 1440, 875) << QRect(70, 62, 1300, 800);
        // The area's own corner counts: 1920 + (2560 - 1300) / 2 = 2550, and (1440 - 800) / 2 =
        // 320.
        QTest::newRow("second screen") << QRect(1920, 0, 2560, 1440) << QRect(2550, 320, 1300, 800);
        // 1920 by 1080 at 200 %, with a 32-pixel panel: the window takes the whole area, not more.
        QTest::newRow("smaller than the window") << QRect(0, 16, 960, 524) << QRect(0, 16, 960, 524);
    }

    void mainWindowIsCentredOnTheAvailableArea()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(MainWindow::centredFrame(available, MainWindow::kIdealSize), expected);
    }

    // A window that has just been made, and not yet shown, already has its smallest and its
    // starting size.
    void mainWindowSizes()
    {
        MainWindow window;
        QCOMPARE(window.minimumSize(), QSize(860, 560));
        QCOMPARE(window.size(), QSize(1300, 800));
    }

    void mainWindowMinimumFitsTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("large screen") << QRect(0, 0, 1920, 1080) << QMargins(1, 24, 1, 1) << QSize(860, 560);
        // Half of a 1920-pixel screen, for tiling side by side.
        QTest::newRow("half screen") << QRect(0, 0, 960, 1080) << QMargins() << QSize(860, 560);
        // The title bar's 12 pixels leave 540 - 12 = 528 in height, less than the usual 560, so
        // the height gives way; the width of 860 still fits into 960.
        QTest::newRow("1920 by 1080 at 200 %")
            << QRect(0, 0, 960, 540) << QMargins(0, 12, 0, 0) << QSize(860, 528);
        QTest::newRow("tiny") << QRect(0, 0, 640, 480) << QMargins() << QSize(640, 480);
    }

    // The minimum is fitted to the area inside the window frame, not to the whole screen, as the
    // title bar and borders need room as well.
    void mainWindowMinimumFitsTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, minimum);
        const QRect area = MainWindow::contentArea(available, frame);
        QCOMPARE(MainWindow::fittedMinimum(area), minimum);
        // With its frame added back, the window must still lie inside the screen. At 200 % it
        // fills the area of 960 by 528 from y 12, and the title bar brings it to exactly 960 by
        // 540.
        QVERIFY(
            available.contains(MainWindow::centredFrame(area, MainWindow::kIdealSize).marginsAdded(frame)));
    }
};

QTEST_MAIN(LookTest)
#include "tst_look.moc"
