/*
 * Tests how the template page is drawn, by building real widgets and reading back palette colours
 * and pixels of rendered pictures. Each test sets the application palette, builds the scheduler,
 * storage, model and page on the stack, puts the page into a mode mostly through the model, runs
 * the event loop and then measures. The palette belongs to the whole application and outlives a
 * test, so every test sets its own at the start. The locals are destroyed in reverse order, so the
 * page goes before the model it refers to, and the model before its storage and scheduler.
 */
#include "DrawnColour.h"
#include "Screenshots.h"
#include "TestServices.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"
#include "templates/BuiltInTemplates.h"
#include "templates/EmojiPicker.h"
#include "templates/TemplateDetailView.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateSection.h"
#include "templates/TemplateSectionEditor.h"
#include "templates/TemplateSectionRow.h"
#include "templates/TemplateStorage.h"
#include "ui/Alerts.h"
#include "ui/Notice.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>
#include <SchemeRows.h>

namespace {

// Swallows warnings, so that no message box can stop a run that has nobody to close it.
class NoAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString&, const QString&) override {}
};

// Fixed colours make the dark rows independent of the desktop's settings. The two-argument
// setColor sets the active, inactive and disabled groups alike, so this palette by itself gives
// disabled text no paler colour.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::PlaceholderText, QColor(0x88, 0x88, 0x88));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x7d, 0xe1));
    return p;
}

// Plain mean of the three channels, from 0 for black to 1 for white, not weighted for the eye. The
// dark window colour 0x2b gives 43/255, about 0.17, and the text colour 0xee about 0.93.
double brightness(const QColor& c)
{
    return (c.redF() + c.greenF() + c.blueF()) / 3;
}

} // namespace

// Renders the template page in its modes, in the light and the dark palette, at the smallest window size.
// With TALVO_SCREENSHOTS naming a folder, the pictures are saved there to be looked at.
class TemplateScreensTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other tests. Fusion paints from the palette on every platform, while a
    // native style may use system colours and ignore the palettes set here.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void rowsFollowAPaletteSwitch()
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        ManualScheduler scheduler;
        NotificationCenter center;
        NoAlerts alerts;
        TemplateStorage storage(TestServices::scratchDir(QStringLiteral("template-screens")));
        TemplateListViewModel model(storage, scheduler);
        TemplateDetailView page(model, center, alerts);
        page.show();
        model.setSelectedTemplate(builtInTemplates()[1]);
        // Looks the label up anew on each call, so no pointer is kept across the palette switch,
        // when rows might be replaced. It takes the last label found in the first row.
        const auto description = [&] {
            auto* row = page.findChild<TemplateSectionRow*>();
            return row ? row->findChildren<QLabel*>().last() : nullptr;
        };
        QVERIFY(description());
        const double light = brightness(description()->palette().color(QPalette::WindowText));
        QApplication::setPalette(darkPalette());
        // QTRY_VERIFY runs the event loop and evaluates the expression again until it holds or
        // times out, so the change may arrive late. The text must get lighter by more than 0.5:
        // from black at 0, it would have to pass mid-grey.
        QTRY_VERIFY(brightness(description()->palette().color(QPalette::WindowText)) > light + 0.5);
    }

    // The line along the page's top is faint against the page in light and dark, also after a switch.
    void theTopLineIsFaint_data() { SchemeRows::add(); }

    void theTopLineIsFaint()
    {
        QFETCH(bool, builtDark);
        QFETCH(bool, shownDark);
        const QPalette light = QApplication::style()->standardPalette();
        // The page is built under one palette and measured under the other, so colours worked out
        // only at construction show up in the rows where the two differ.
        QApplication::setPalette(builtDark ? darkPalette() : light);
        ManualScheduler scheduler;
        NotificationCenter center;
        NoAlerts alerts;
        TemplateStorage storage(TestServices::scratchDir(QStringLiteral("template-screens")));
        TemplateListViewModel model(storage, scheduler);
        TemplateDetailView page(model, center, alerts);
        page.resize(page.minimumSize());
        page.show();
        model.setSelectedTemplate(builtInTemplates()[1]);
        QApplication::setPalette(shownDark ? darkPalette() : light);
        // The second round handles events that were posted while the first was running.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        auto* line = page.findChild<QWidget*>(QStringLiteral("topDivider"));
        QVERIFY(line);
        const double drawn = DrawnColour::lineContrast(line);
        // Put back before the check, because a failing QVERIFY2 returns from the function at once.
        QApplication::setPalette(light);
        // The lower bound catches a line that has merged into the page, the upper one a line that
        // stands out too much.
        QVERIFY2(drawn >= 1.1 && drawn <= 2.0, qPrintable(QString::number(drawn)));
    }

    // A greyed Save looks greyed on a dark page as on a light one: no colour of its own until it can be
    // pressed, when it is drawn in the accent colour.
    void aGreyedSaveLooksGreyed_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void aGreyedSaveLooksGreyed()
    {
        QFETCH(bool, dark);
        const QPalette palette = dark ? darkPalette() : QApplication::style()->standardPalette();
        QApplication::setPalette(palette);
        ManualScheduler scheduler;
        NotificationCenter center;
        NoAlerts alerts;
        TemplateStorage storage(TestServices::scratchDir(QStringLiteral("template-screens-save")));
        TemplateListViewModel model(storage, scheduler);
        TemplateDetailView page(model, center, alerts);
        page.resize(page.minimumSize());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        model.setCreatingNewTemplate(true);
        model.setSelectedTemplate(std::nullopt);
        QApplication::processEvents();
        QPushButton* save = page.sectionEditor()->saveButton();
        QVERIFY(!save->isEnabled());
        const QColor greyed = DrawnColour::strongest(save);
        // Saturation runs from 0 for pure grey to 255. The dark palette's highlight, 2f 7d e1, has
        // about 202, so a limit of 40 lets through only a slight tint.
        QVERIFY2(greyed.hsvSaturation() < 40, qPrintable(greyed.name()));

        // Enabled directly, without filling in the template, since only the painting of the button
        // is tested here.
        save->setEnabled(true);
        QVERIFY(DrawnColour::hasHueOf(save, Theme::accent(palette)));
    }

    void pageFollowsThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("mode");
        // Two schemes times six modes give twelve rows, named from "light-empty" to
        // "dark-kept-both". The "empty" mode has no branch in the test, so it shows the page with
        // nothing selected by it.
        for (const bool dark : {false, true}) {
            const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (const char* mode : {"empty", "builtin", "editing", "picker", "new-unnamed", "kept-both"})
                QTest::newRow(qPrintable(scheme + u'-' + QLatin1String(mode)))
                    << dark << QString::fromLatin1(mode);
        }
    }

    void pageFollowsThePalette()
    {
        QFETCH(bool, dark);
        QFETCH(QString, mode);
        const QPalette palette = dark ? darkPalette() : QApplication::style()->standardPalette();
        QApplication::setPalette(palette);

        ManualScheduler scheduler;
        NotificationCenter center;
        NoAlerts alerts;
        const QString folder = TestServices::scratchDir(QStringLiteral("template-screens"));
        TemplateStorage storage(folder);
        TemplateListViewModel model(storage, scheduler);
        TemplateDetailView page(model, center, alerts);
        page.resize(page.minimumSize());
        page.show();
        if (mode == QStringLiteral("builtin")) {
            model.setSelectedTemplate(builtInTemplates()[2]);
        } else if (mode == QStringLiteral("new-unnamed")) {
            // A new template: Save greyed, with what it still needs under it.
            model.setCreatingNewTemplate(true);
            model.setSelectedTemplate(std::nullopt);
        } else if (mode == QStringLiteral("editing") || mode == QStringLiteral("picker")) {
            model.setSelectedTemplate(builtInTemplates()[0]);
            page.startEditing();
        } else if (mode == QStringLiteral("kept-both")) {
            // Saved over a file another program changed meanwhile: the page shows the kept version and its
            // notice.
            const auto created = model.createTemplate(QStringLiteral("Walk Retro"), QStringLiteral("🧪"),
                                                      QStringLiteral("A walk through the sprint."),
                                                      {TemplateSection::make(QStringLiteral("Went well"))});
            QVERIFY(created);
            model.setSelectedTemplate(*created);
            page.startEditing();
            // Editing has already begun, so this rewrite of the template's file on disk comes
            // between the page's start of editing and its save.
            QFile file(folder + u'/' + TemplateStorage::fileName(created->id));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The replacement needs the exact line "name: Walk Retro" in the stored file. If the
            // storage format changes, replace finds nothing, the same bytes are written back and
            // no conflict is set up.
            const QByteArray theirs = file.readAll().replace("name: Walk Retro\n", "name: Their retro\n");
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(theirs);
            file.close();
            page.sectionEditor()->saveButton()->click();
            // isVisibleTo asks whether the notice would show whenever the page does, so the answer
            // doesn't depend on the window itself.
            QVERIFY(page.notice()->isVisibleTo(&page));
        }
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        QImage shot = page.grab().toImage();
        if (mode == QStringLiteral("picker")) {
            EmojiPicker* picker = page.emojiPicker();
            picker->popup(&page);
            QApplication::processEvents();
            // The picker's picture replaces the page's, so the background check and the saved file
            // below are about the picker in this mode.
            shot = picker->grab().toImage();
        }

        // Samples near the bottom right corner, at (780, 595) in an 800 by 600 picture. That spot
        // must stay plain background in every mode, or the check measures a widget instead.
        const double background = brightness(shot.pixelColor(shot.width() - 20, shot.height() - 5));
        // The gap between 0.35 and 0.65 fails in both schemes, so a half-switched mid-grey doesn't
        // pass.
        QVERIFY2(dark ? background < 0.35 : background > 0.65, qPrintable(QString::number(background)));
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        if (Screenshots::wanted() &&
            (mode == QStringLiteral("editing") || mode == QStringLiteral("new-unnamed"))) {
            // The whole scrolled content as well, to see the rows, the add button and Save.
            QWidget* content = page.findChild<QScrollArea*>()->widget();
            // Nested layouts can post a new request to their parent while handling their own, so
            // several rounds let the size settle before the whole content is drawn.
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
            }
            QVERIFY(Screenshots::save(content, QStringLiteral("templates"),
                                      QStringLiteral("template-%1-all-%2").arg(mode, scheme)));
        }
        // Called whether or not pictures are wanted, so Save has to return true in a run without
        // them too. The name for the dark picker is "template-picker-dark".
        QVERIFY(Screenshots::save(shot, QStringLiteral("templates"),
                                  QStringLiteral("template-%1-%2").arg(mode, scheme)));
    }
};

QTEST_MAIN(TemplateScreensTest)
#include "tst_template_screens.moc"
