/*
 * Builds the guide's small widgets and checks what they show. The download bar is checked first
 * through its static functions, which turn a fraction into a rectangle or a painted image, and
 * then live, with a WhisperManager that asks a fake server for the model. The rows and the step
 * header are read through their accessors and named child labels. The arrow moves on the fixture's
 * scheduler, so its test advances the time by hand. A BackendFixture is made before each test and
 * dropped after it.
 */
#include "../dictation/BackendFixture.h"
#include "HttpFake.h"
#include "Screenshots.h"
#include "dictation/WhisperManager.h"
#include "onboarding/OnboardingWidgets.h"

#include <QLabel>
#include <QPainter>
#include <QtTest>

// The small widgets the first-run guide's pages share.
class OnboardingWidgetsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<BackendFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<BackendFixture>(QStringLiteral("onboardingwidgets")); }
    void cleanup() { f.reset(); }

    void progressFillFollowsTheFractionWithinTheTrack_data()
    {
        QTest::addColumn<double>("reported");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("indeterminate");
        QTest::newRow("start") << 0.0 << 0.0 << false;
        QTest::newRow("half") << 0.5 << 100.0 << false;
        QTest::newRow("done") << 1.0 << 200.0 << false;
        // The fraction is limited to the track: 1.7 times 200 would be 340, yet the fill stops at
        // 200.
        QTest::newRow("above one") << 1.7 << 200.0 << false;
        // A negative fraction means the size is not known. The fill is then empty and the
        // indeterminate flag tells it apart from a download at its start, which has the same width
        // of 0.
        QTest::newRow("size unknown") << -1.0 << 0.0 << true;
        QTest::newRow("not a number") << std::nan("") << 0.0 << true;
    }

    void progressFillFollowsTheFractionWithinTheTrack()
    {
        QFETCH(double, reported);
        QFETCH(double, width);
        QFETCH(bool, indeterminate);
        const QRectF track(12, 2, 200, 4);
        const QRectF fill = DownloadProgressView::fillGeometry(track, reported);
        QCOMPARE(fill.left(), track.left());
        QCOMPARE(fill.height(), track.height());
        // The comparison of doubles is relative to their size, so the rows that expect 0.0 pass
        // only with a width of exactly zero.
        QCOMPARE(fill.width(), width);
        QCOMPARE(DownloadProgressView::isIndeterminate(reported), indeterminate);
    }

    // However far the download has come, the fill starts yellow and ends blue, both schemes.
    void theFillRunsFromYellowToBlue_data()
    {
        QTest::addColumn<double>("reported");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            QTest::addRow("a quarter, %s", scheme) << 0.25 << dark;
            QTest::addRow("half, %s", scheme) << 0.5 << dark;
            QTest::addRow("done, %s", scheme) << 1.0 << dark;
        }
    }

    void theFillRunsFromYellowToBlue()
    {
        QFETCH(double, reported);
        QFETCH(bool, dark);
        // The light case builds its palette from white and does not take the one of the desktop
        // the test runs on.
        const QPalette palette = dark ? Screenshots::schemePalette(true) : QPalette(Qt::white);
        const QRectF track(12, 2, 200, DownloadProgressView::barHeight);
        // The 200 wide track starts at 12, so 224 leaves 12 transparent pixels on both sides of
        // it.
        QImage image(224, 8, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before the bar is painted on it.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DownloadProgressView::paintBar(painter, track, reported, palette);
        painter.end();
        const QRectF fill = DownloadProgressView::fillGeometry(track, reported);
        const int middle = int(track.center().y());
        // Both samples lie a little inside the fill, clear of its edges. For a quarter the fill
        // runs from 12 to 62, so they are taken at 15 and 58. Blue is expected at 58 already, so
        // the colours have to span the fill and not the whole track.
        const QColor leading = image.pixelColor(int(fill.left()) + 3, middle);
        const QColor trailing = image.pixelColor(int(fill.right()) - 4, middle);
        QVERIFY2(leading.red() > leading.blue() + 100, qPrintable(leading.name()));
        QVERIFY2(trailing.blue() > trailing.red() + 100, qPrintable(trailing.name()));
    }

    void progressBarShowsOnlyWhileADownloadRuns()
    {
        HttpFake server;
        QVERIFY(server.start());
        // The 404 ends the download without the test cancelling it, which the last checks wait
        // for.
        server.route("GET", QStringLiteral("/m/resolve/main/*"), HttpFake::Response::text("missing", 404));
        f->defaults.setValue(QStringLiteral("modelRepositoryURL"),
                             server.url(QStringLiteral("/m/resolve/main/")).toString());
        // Declared before the page, so it outlives the bar, which is built on it and is deleted by
        // the page as its child.
        WhisperManager whisper;
        QWidget page;
        auto* bar = new DownloadProgressView(whisper, &page);
        page.show();
        // A child counts as visible only when its parents are shown. With the page still hidden,
        // the next check would pass whatever the bar did.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(!bar->isVisible());

        whisper.downloadModel();
        // The test runs no event loop between the call and these checks, so the bar and its text
        // have to be up to date as soon as downloadModel returns.
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->fillRect().width(), 0.0);
        // Under the bar, in words: what comes down and how far it is, against the model's known size while
        // the server has not said how large the file is.
        QVERIFY(bar->textLabel()->isVisible());
        QCOMPARE(bar->textLabel()->text(), QStringLiteral("Downloading the speech model: 0 of about 465 MB"));
        QCOMPARE(bar->accessibleDescription(), bar->textLabel()->text());
        QVERIFY(bar->textLabel()->geometry().top() >= bar->trackRect().bottom());
        // The server refuses: the bar goes away again.
        QTRY_VERIFY(!whisper.isDownloading());
        QVERIFY(!bar->isVisible());
    }

    void benefitRowTurnsPressIntoTheKeyInstruction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("instruction");
        QTest::addColumn<QString>("shown");
        QTest::newRow("instruction") << "Press globe key to" << true << "Find 'Press globe key to'";
        // The capitalised word is found at any position and the whole text gives way to the fixed
        // instruction; "Then" and "it" are not kept. The match minds the case, so "press twice"
        // stays as it is.
        QTest::newRow("anywhere in the text") << "Then Press it" << true << "Find 'Press globe key to'";
        QTest::newRow("lower case") << "press twice" << false << "press twice";
        QTest::newRow("plain") << "Works in Any App" << false << "Works in Any App";
    }

    void benefitRowTurnsPressIntoTheKeyInstruction()
    {
        QFETCH(QString, text);
        QFETCH(bool, instruction);
        QFETCH(QString, shown);
        PermissionBenefitRow row(QStringLiteral("keyboard"), text);
        QCOMPARE(row.showsKeyInstruction(), instruction);
        QCOMPARE(row.shownText(), shown);
        QCOMPARE(row.findChild<QLabel*>(QStringLiteral("globeSymbol")) != nullptr, instruction);
        QLabel* plain = row.findChild<QLabel*>(QStringLiteral("benefitText"));
        // A missing label reads as an empty string here, which is what an instruction row is
        // expected to give; a plain row must have the label with its text unchanged.
        QCOMPARE(plain ? plain->text() : QString(), instruction ? QString() : text);
    }

    void instructionRowShowsItsNumber()
    {
        StepInstructionView row(3, QStringLiteral("Hold the key and speak"));
        QCOMPARE(row.findChild<QLabel*>(QStringLiteral("instructionNumber"))->text(), QStringLiteral("3"));
        QCOMPARE(row.text(), QStringLiteral("Hold the key and speak"));
        QCOMPARE(row.maximumWidth(), StepInstructionView::maximumRowWidth);
    }

    void arrowBobsWhileShownAndStopsWhenHidden()
    {
        FloatingArrowView arrow(f->scheduler);
        QVERIFY(!arrow.isBobbing());
        arrow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&arrow));
        QVERIFY(arrow.isBobbing());
        // Time passes for the arrow in these steps: the offset is near 5 after 0.5 s, near 10
        // after 1 s and back near 0 after 2 s, one full bob. The bounds leave some room around the
        // round values.
        f->scheduler.advance(0.5);
        QVERIFY(qAbs(arrow.offsetY() - 5.0) < 0.6);
        f->scheduler.advance(0.5);
        QVERIFY(arrow.offsetY() > 9.5);
        f->scheduler.advance(1.0);
        QVERIFY(arrow.offsetY() < 0.5);

        arrow.hide();
        QVERIFY(!arrow.isBobbing());
        // Hiding has to take the arrow's callback out of the scheduler as well, not just clear the
        // flag.
        QCOMPARE(f->scheduler.pendingCount(), 0);
        arrow.show();
        // Showing an arrow that is already shown must not queue a second callback, so one stays
        // pending.
        arrow.show();
        QCOMPARE(f->scheduler.pendingCount(), 1);
    }

    void stepHeaderCountsTheSteps()
    {
        StepHeader header(3, 6, QStringLiteral("Microphone Access"));
        QCOMPARE(header.stepText(), QStringLiteral("Step 3 of 6"));
        header.setStep(4, 6);
        QCOMPARE(header.stepText(), QStringLiteral("Step 4 of 6"));
    }
};

// Widgets need a QApplication, which this main creates before it runs the tests.
QTEST_MAIN(OnboardingWidgetsTest)
#include "tst_onboardingwidgets.moc"
