/*
 * Drags a template's section rows with real pointer events on an X server and checks the order and
 * the marks that result. init() builds storage, view model and detail view on top of each other,
 * creates a template with sections A, B and C and opens it for editing. Each test takes screen
 * points from the rows and hands them to drag(), which only starts xdotool. The page lives in the
 * test's own process, so the test has to keep the event loop turning until xdotool has ended, and
 * only then looks at the sections.
 */
#include "TestServices.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"
#include "templates/TemplateDetailView.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateSectionEditor.h"
#include "templates/TemplateSectionRow.h"
#include "templates/TemplateStorage.h"
#include "ui/Alerts.h"

#include <QProcess>
#include <QtTest>

namespace {

// A warning does nothing here, so no dialog can open over the page and take the pointer in the
// middle of a drag.
class NoAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString&, const QString&) override {}
};

QStringList titles(const QList<TemplateSection>& sections)
{
    QStringList result;
    for (const auto& section : sections)
        result.append(section.title);
    return result;
}

QString number(int value)
{
    return QString::number(value);
}

} // namespace

// Sections dragged with the real pointer on the X server: the order follows the pointer, and a drag
// released outside every row leaves no row dimmed.
class TemplateDragTest : public QObject
{
    Q_OBJECT

    ManualScheduler m_scheduler;
    NotificationCenter m_center;
    NoAlerts m_alerts;
    // Declared in the order in which they refer to each other: members are destroyed in reverse,
    // so the page goes before the model and the model before the storage.
    std::unique_ptr<TemplateStorage> m_storage;
    std::unique_ptr<TemplateListViewModel> m_model;
    std::unique_ptr<TemplateDetailView> m_page;

    // Presses on the handle of `from`, moves over `to` in small steps and releases there, as a person does.
    void drag(QProcess& pointer, const QPoint& from, const QPoint& to)
    {
        // With --sync xdotool waits until the pointer has arrived, so the button goes down on the
        // handle and not where the pointer was before.
        QStringList arguments{"mousemove", "--sync", number(from.x()), number(from.y()), "mousedown", "1"};
        const int steps = 8;
        for (int step = 1; step <= steps; ++step) {
            // Multiplied first, then divided with rounding: over a distance of 100 the points lie
            // at 13, 25, 38 and so on, and the eighth is exactly `to`.
            const QPoint at = from + (to - from) * step / steps;
            arguments << "sleep"
                      << "0.1"
                      << "mousemove" << number(at.x()) << number(at.y());
        }
        // The pause gives the page time to handle the last move before the button goes up. With
        // eight moves of 0.1 s the whole drag takes at least 1.1 s.
        arguments << "sleep"
                  << "0.3"
                  << "mouseup"
                  << "1";
        // Not waited for to the end: a blocking wait here would stop the event loop that has to
        // deliver the drag to the page.
        pointer.start(QStringLiteral("xdotool"), arguments);
        QVERIFY(pointer.waitForStarted());
    }

private Q_SLOTS:
    void init()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        m_storage =
            std::make_unique<TemplateStorage>(TestServices::scratchDir(QStringLiteral("template-drag")));
        m_model = std::make_unique<TemplateListViewModel>(*m_storage, m_scheduler);
        const auto created = m_model->createTemplate(QStringLiteral("Drag"), QStringLiteral("x"), {},
                                                     {TemplateSection::make(QStringLiteral("A")),
                                                      TemplateSection::make(QStringLiteral("B")),
                                                      TemplateSection::make(QStringLiteral("C"))});
        QVERIFY(created.has_value());
        m_model->setSelectedTemplate(*created);
        m_page = std::make_unique<TemplateDetailView>(*m_model, m_center, m_alerts);
        m_page->setWindowTitle(QStringLiteral("Template drag test"));
        m_page->setGeometry(100, 50, 700, 900);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->startEditing();
        QTRY_COMPARE(m_page->sectionEditor()->rows().size(), 3);
        // Fields fit their text once they know their width; let the layout settle before aiming at rows.
        for (int i = 0; i < 5; ++i) {
            // Answering one layout request can post another, so a single round may not be enough.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    void cleanup()
    {
        m_page.reset();
        m_model.reset();
    }

    void draggedRowTakesThePlaceItIsDroppedOn()
    {
        TemplateSectionEditor* editor = m_page->sectionEditor();
        QTRY_VERIFY(editor->rows()[2]->isVisible());
        // In screen coordinates, as xdotool needs them, and both taken before the press, since
        // rows can move once the drag runs.
        const QPoint handleOfA = editor->rows()[0]->mapToGlobal(QPoint(24, 24));
        const QPoint middleOfC = editor->rows()[2]->mapToGlobal(editor->rows()[2]->rect().center());
        QProcess pointer;
        drag(pointer, handleOfA, middleOfC);
        QTRY_COMPARE_WITH_TIMEOUT(pointer.state(), QProcess::NotRunning, 10000);
        // A takes the last place and B and C each move up by one. A swap of the two rows would
        // give C, B, A.
        QTRY_COMPARE(titles(m_page->workingSections()),
                     (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
        for (TemplateSectionRow* row : editor->rows())
            QVERIFY(!row->isMarked());
    }

    void dragReleasedOutsideEveryRowLeavesNoRowDimmed()
    {
        TemplateSectionEditor* editor = m_page->sectionEditor();
        const QPoint handleOfB = editor->rows()[1]->mapToGlobal(QPoint(24, 24));
        // Sideways, out of the window: the pointer never enters another row.
        const QPoint outside(m_page->frameGeometry().right() + 150, handleOfB.y());
        QProcess pointer;
        drag(pointer, handleOfB, outside);
        QTRY_COMPARE_WITH_TIMEOUT(pointer.state(), QProcess::NotRunning, 10000);
        // Waited for row by row, since the page can handle the release after xdotool has already
        // ended.
        for (TemplateSectionRow* row : editor->rows())
            QTRY_VERIFY(!row->isMarked());
        QCOMPARE(titles(m_page->workingSections()),
                 (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    }
};

QTEST_MAIN(TemplateDragTest)
#include "tst_template_drag_x11.moc"
