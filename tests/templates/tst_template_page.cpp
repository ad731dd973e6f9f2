/*
 * Drives a template page with synthetic clicks, keystrokes and drags, then checks three places
 * against each other: the widgets on the page, the list model and the files the storage writes.
 * For each test, init() stacks a storage on a scratch folder, a model on the storage and a page on
 * the model, and cleanup() takes the page and then the model down again. Tests act on the page's
 * widgets, found by object name, or call the model directly as the template list would, and expect
 * the page to follow. Warnings go to a recording object, and the model gets a hand-driven
 * scheduler instead of a running clock.
 */
#include "TestServices.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"
#include "templates/BuiltInTemplates.h"
#include "templates/EmojiBox.h"
#include "templates/EmojiCatalog.h"
#include "templates/EmojiPicker.h"
#include "templates/EmojiPickerManager.h"
#include "templates/TemplateDetailView.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateSectionEditor.h"
#include "templates/TemplateSectionRow.h"
#include "templates/TemplateStorage.h"
#include "ui/Alerts.h"
#include "ui/Notice.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One emoji made of three code points: a person, a zero-width joiner and a briefcase. In UTF-16
// that is 2 + 1 + 2 = 5 units, so code that cuts or compares emoji by single characters fails the
// tests that use it.
const QString kOfficeWorker = QStringLiteral("\U0001F9D1\u200D\U0001F4BC");

// Takes the place of a message box: a warning becomes one "message: informative text" entry,
// oldest first, so no test waits for a click and the wording can be compared.
class RecordingAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString& informativeText) override
    {
        shown.append(message + QStringLiteral(": ") + informativeText);
    }
    // Grows during a test and is emptied by init(), because the object itself lives as long as the
    // test class.
    QStringList shown;
};

// Decides whether one click on an item view's cell activates it.
class ActivationStyle : public QProxyStyle
{
public:
    explicit ActivationStyle(bool singleClick)
        : m_singleClick(singleClick)
    {}
    // Answers one hint itself and passes the others to the proxied style, so the view under test
    // differs from a normal one in nothing but how it activates items.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // With 1, Qt's item views emit activated() on a single click, in addition to clicked();
        // with 0 a plain click gives clicked() alone.
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return m_singleClick ? 1 : 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    bool m_singleClick;
};

// Delivers the event straight to the row, with no real drag session behind it. The point is in the
// row's own coordinates, and the payload travels as plain text.
void sendDragEnter(QWidget* row, const QString& payload)
{
    // The mime data may live on the stack because sendEvent() returns only after the row has
    // handled the event; nothing may keep the pointer beyond that.
    QMimeData data;
    data.setText(payload);
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &enter);
}

// Lets go of the dragged text over the row. Qt delivers an enter before a drop, so the row should
// have had sendDragEnter() with the same payload first.
void sendDrop(QWidget* row, const QString& payload)
{
    QMimeData data;
    data.setText(payload);
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &drop);
}

// What a person does to drag a row: press on its handle and move the pointer.
void pressAndMove(QWidget* row)
{
    // The press gives the move below a starting point to be measured from. Both events go through
    // sendEvent(), so whatever the drag sets off has finished by the time this function returns.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), row->mapToGlobal(QPointF(20, 20)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    // 40 pixels below the press, well past Qt's default drag distance of 10. The move carries no
    // button of its own but lists the left one as held, which is how Qt reports a drag. No release
    // follows: the editor's drag runner plays the rest.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 60), row->mapToGlobal(QPointF(20, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &move);
}

// Keeps the order and drops ids and descriptions, so one comparison checks both which sections
// there are and how they are arranged.
QStringList titles(const QList<TemplateSection>& sections)
{
    QStringList result;
    for (const auto& section : sections)
        result.append(section.title);
    return result;
}

} // namespace

// QtTest runs the private slots on one object, so members keep their state from test to test
// unless init() renews them. A slot ending in _data fills a table, and its namesake then runs once
// per row with init() and cleanup() around each run. The order of the members counts as well: they
// are destroyed from the bottom up, page before model and model before storage.
class TemplatePageTest : public QObject
{
    Q_OBJECT

    QString m_dir;
    // Not renewed by init(), so time advanced in one test stays advanced in the next. Tests should
    // compare times with each other, not with fixed values.
    ManualScheduler m_scheduler;
    // Shared by the tests and the page, so a test can count the picks that are announced and can
    // also post made-up ones itself.
    NotificationCenter m_center;
    RecordingAlerts m_alerts;
    // Left alone by cleanup(): it stays until the next init() replaces it, and by then the model
    // built on it is gone.
    std::unique_ptr<TemplateStorage> m_storage;
    std::unique_ptr<TemplateListViewModel> m_model;
    std::unique_ptr<TemplateDetailView> m_page;

    // Searches all descendants of the page, and both the object name and the type must match: the
    // right name on a widget of another class counts as missing. A miss returns null, and callers
    // that use the result at once depend on the printed warning to learn which name was wrong.
    template <typename T>
    T* find(const QString& name) const
    {
        auto* widget = m_page->findChild<T*>(name);
        if (!widget)
            qWarning("no widget %s", qPrintable(name));
        return widget;
    }

    // Brings the page to a blank draft through the model, as the list would. The flag goes up
    // before the selection is cleared, so between the two steps there is no state with neither a
    // template nor a draft.
    void startNewTemplate()
    {
        m_model->setCreatingNewTemplate(true);
        m_model->setSelectedTemplate(std::nullopt);
    }

    // Adds a section as a user would, so the page must be creating or editing. It relies on the
    // click appending the row at the end before mouseClick() returns, which makes last() the new
    // one. An empty description types nothing.
    void addSection(const QString& title, const QString& description)
    {
        QTest::mouseClick(m_page->sectionEditor()->addButton(), Qt::LeftButton);
        TemplateSectionRow* row = m_page->sectionEditor()->rows().last();
        QTest::keyClicks(row->titleField(), title);
        QTest::keyClicks(row->descriptionField(), description);
    }

    // Reads the file itself instead of asking the storage, so tests see what was really written.
    // The file name comes from the id alone, so an older copy of a template still leads to its
    // file after a rename. A file that cannot be opened gives an empty string, which then fails
    // the caller's contains() check.
    QString storedFile(const MeetingNoteTemplate& value) const
    {
        QFile file(m_dir + u'/' + TemplateStorage::fileName(value.id));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private Q_SLOTS:
    // Runs before each test and each data row. The order is fixed by the constructors, since each
    // object takes the one before it. The page has to be shown because isVisible() is false for
    // children of a hidden window, and many checks use it.
    void init()
    {
        // One level below the scratch folder, so a test can replace the whole folder with
        // something else. Tests that count files or templates rely on starting with none here.
        m_dir = TestServices::scratchDir(QStringLiteral("template-page")) + QStringLiteral("/Templates");
        m_alerts.shown.clear();
        m_storage = std::make_unique<TemplateStorage>(m_dir);
        m_model = std::make_unique<TemplateListViewModel>(*m_storage, m_scheduler);
        m_page = std::make_unique<TemplateDetailView>(*m_model, m_center, m_alerts);
        m_page->resize(700, 900);
        m_page->show();
    }

    // The page goes first because it was built on the model. Without this, the next init() would
    // replace the storage and the model while the old page still stood on them.
    void cleanup()
    {
        m_page.reset();
        m_model.reset();
    }

    // "Add Section" pressed from the keyboard hands the keyboard to the new section's title: what is typed
    // next is that title, spaces included, not more sections.
    void addSectionMovesTheKeyboardToTheNewTitle()
    {
        startNewTemplate();
        QPushButton* add = m_page->sectionEditor()->addButton();
        // A widget has keyboard focus only in an active window, so without activation and the wait
        // below the hasFocus() checks could not succeed.
        m_page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
        add->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(add->hasFocus());
        // Pressed by key and not by mouse, so the focus starts on the button and any move to the
        // title is the page's own doing.
        QTest::keyClick(add, Qt::Key_Space);
        QCOMPARE(m_page->sectionEditor()->rows().size(), 1);
        QLineEdit* title = m_page->sectionEditor()->rows().last()->titleField();
        QTRY_VERIFY(title->hasFocus());
        // Types into whatever has the focus, not into the title directly. Had the focus stayed on
        // the button, the two spaces in the text would have pressed it twice and the row count
        // would be 3 instead of 1.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("What went well"));
        QCOMPARE(m_page->sectionEditor()->rows().size(), 1);
        QCOMPARE(title->text(), QStringLiteral("What went well"));
    }

    void emptyPageInvitesASelection()
    {
        // Right after init() nothing is selected and no draft is open, which is the state that
        // gives Empty.
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Empty);
        QVERIFY(find<QLabel>(QStringLiteral("emptyTitle"))->isVisible());
        QCOMPARE(find<QLabel>(QStringLiteral("emptyHint"))->text(),
                 QStringLiteral("Select a template to view its details."));
        // The editor already exists in Empty mode and is merely hidden, so the check is on
        // visibility and not on find() coming back null.
        QVERIFY(!find<QPlainTextEdit>(QStringLiteral("contextEditor"))->isVisible());
    }

    // At the width the least window gives the page, a long name is read whole while it is typed: its title
    // size comes down, the field keeps its height; a short name keeps the title size.
    void aLongNameIsReadWholeInANarrowPage_data()
    {
        QTest::addColumn<QString>("name");
        // Tells whether the font must end up below its starting size: the 5 letters of the short
        // name fit at full size in a page 400 pixels wide, the 25 characters of the long one do
        // not.
        QTest::addColumn<bool>("smaller");
        QTest::newRow("short") << "Retro" << false;
        QTest::newRow("long") << "Quarterly Planning Review" << true;
    }
    void aLongNameIsReadWholeInANarrowPage()
    {
        QFETCH(QString, name);
        QFETCH(bool, smaller);
        m_page->resize(400, 560);
        startNewTemplate();
        QLineEdit* field = find<QLineEdit>(QStringLiteral("templateNameField"));
        QVERIFY(field && field->isVisible());
        // Size and height are taken while the field is still empty, as the reference for what
        // typing does to them.
        const qreal titleSize = field->font().pointSizeF();
        const int height = field->height();
        QTest::keyClicks(field, name);
        // Compares two booleans, so a short name that shrinks for no reason fails just as a long
        // one that does not shrink.
        QCOMPARE(field->font().pointSizeF() < titleSize, smaller);
        // Measured with the font the field has now, after any shrinking. On failure the message
        // gives the point size reached.
        QVERIFY2(QFontMetrics(field->font()).horizontalAdvance(name) < field->contentsRect().width(),
                 qPrintable(QString::number(field->font().pointSizeF())));
        QCOMPARE(field->height(), height);
    }

    // Follows one template through its whole life, each step building on the one before: three
    // sections created, a fourth added, an order changed by dragging, two renames and a deletion.
    void createsEditsRenamesAndDeletes()
    {
        startNewTemplate();
        QCOMPARE(find<QPushButton>(QStringLiteral("doneButton"))->text(), QStringLiteral("Cancel"));
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Retro"));
        QTest::keyClicks(find<QPlainTextEdit>(QStringLiteral("contextEditor")),
                         QStringLiteral("Looking back"));
        QPushButton* save = m_page->sectionEditor()->saveButton();
        // Name and context are filled in by now, but there is no section yet, and that alone keeps
        // Save off.
        QVERIFY(!save->isEnabled());
        addSection(QStringLiteral("A"), QStringLiteral("first"));
        addSection(QStringLiteral("B"), QStringLiteral("second"));
        // C gets no description and Save is still enabled below: a section needs a title, a
        // description is optional.
        addSection(QStringLiteral("C"), QString());
        QVERIFY(save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);

        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);
        QCOMPARE(m_model->userTemplates().size(), 1);
        // A copy, not a reference, since the model's list changes in the later steps. Its id stays
        // valid for finding the file.
        const MeetingNoteTemplate created = m_model->userTemplates().first();
        QCOMPARE(m_model->selectedTemplate(), created);
        QCOMPARE(find<QLabel>(QStringLiteral("templateName"))->text(), QStringLiteral("Retro"));
        QCOMPARE(find<QLabel>(QStringLiteral("templateBadge"))->text(), QStringLiteral("Custom Template"));
        QVERIFY(
            storedFile(created).contains(QStringLiteral("context: Looking back\nsections:\n  - title: A")));

        // Edit: a new section, C dragged above A, a new name.
        QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);
        QCOMPARE(find<QPushButton>(QStringLiteral("doneButton"))->text(), QStringLiteral("Cancel"));
        addSection(QStringLiteral("D"), QStringLiteral("fourth"));
        TemplateSectionEditor* editor = m_page->sectionEditor();
        // Stands in for the drag loop that would otherwise wait for a real pointer. The editor
        // calls it from within pressAndMove(), so the locals it captures by reference are still
        // alive.
        editor->setDragRunner([&](TemplateSectionRow* dragged, const QString& payload) {
            // The payload names the dragged section by its id, in upper case and without braces. A
            // check that fails in here leaves the lambda and not the test, but QtTest still counts
            // the failure.
            QCOMPARE(payload, dragged->sectionId().toString(QUuid::WithoutBraces).toUpper());
            QVERIFY(dragged->isMarked());
            // A copy of the order before the drag: A, B, C, D. Its indexes keep pointing at the
            // same rows while the editor rearranges its own list: over B the order becomes A, C,
            // B, D, and over A it becomes C, A, B, D.
            const auto rows = editor->rows();
            sendDragEnter(rows[1], payload); // over B: C takes its place
            sendDragEnter(rows[0], payload); // over A
            // The rows are read afresh here. Index 0 is now C itself, which has moved under the
            // pointer, so that is where the drop lands.
            sendDrop(editor->rows()[0], payload);
        });
        // Index 2 is C, the third section added.
        pressAndMove(editor->rows()[2]);
        QCOMPARE(titles(m_page->workingSections()), (QStringList{QStringLiteral("C"), QStringLiteral("A"),
                                                                 QStringLiteral("B"), QStringLiteral("D")}));
        for (TemplateSectionRow* row : editor->rows())
            QVERIFY(!row->isMarked());
        QLineEdit* name = find<QLineEdit>(QStringLiteral("templateNameField"));
        // Selecting first makes the typed text replace the name; otherwise it would be added to
        // the old one.
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Retrospective"));
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);

        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);
        // Looked up with the copy made before the edit: changing the name on the page keeps the
        // id, and so the file.
        const QString file = storedFile(created);
        QVERIFY(file.contains(QStringLiteral("name: Retrospective\n")));
        // One match over several lines fixes the new order together with the descriptions that
        // moved with their titles. C's empty description is still written, as the key followed by
        // a space.
        QVERIFY(file.contains(
            QStringLiteral("  - title: C\n    description: \n  - title: A\n    description: first\n"
                           "  - title: B\n    description: second\n  - title: D")));
        // The edit went into the existing file and left no second one under the new name.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 1);

        // Rename and delete come from the template list; the page follows.
        QVERIFY(m_model->renameTemplate(*m_model->selectedTemplate(), QStringLiteral("Retro 2")).has_value());
        QCOMPARE(find<QLabel>(QStringLiteral("templateName"))->text(), QStringLiteral("Retro 2"));
        // Deleting the selected template is enough to send the page back to Empty; the test does
        // not clear the selection itself.
        QVERIFY(m_model->deleteTemplate(*m_model->selectedTemplate()).has_value());
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Empty);
        QVERIFY(QDir(m_dir).entryList(QDir::Files).isEmpty());
    }

    // A template chosen in the list while a new one is being written, in the order the list sends them: the
    // page's working copy is that template's, so Edit shows its values and Save keeps what it did not touch.
    void aTemplateChosenWhileCreatingIsTheOneEdited()
    {
        const auto stored = m_model->createTemplate(
            QStringLiteral("Retro"), QStringLiteral("🔁"), QStringLiteral("Looking back"),
            {TemplateSection::make(QStringLiteral("Wins"), QStringLiteral("what went well"))});
        QVERIFY(stored);
        startNewTemplate();
        // Until the next call a template is selected while the creating flag is still up. If the
        // page did not load its working copy in that state, Edit would show the empty draft, and
        // Save would lose the context and the section.
        m_model->setSelectedTemplate(*stored);
        m_model->setCreatingNewTemplate(false);
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);

        QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);
        QLineEdit* name = find<QLineEdit>(QStringLiteral("templateNameField"));
        QCOMPARE(name->text(), QStringLiteral("Retro"));
        QCOMPARE(find<QPlainTextEdit>(QStringLiteral("contextEditor"))->toPlainText(),
                 QStringLiteral("Looking back"));
        QCOMPARE(titles(m_page->workingSections()), QStringList{QStringLiteral("Wins")});
        name->selectAll();
        // The name is the only thing changed, so the context and the section found in the file
        // below can only have come through the working copy.
        QTest::keyClicks(name, QStringLiteral("Retrospective"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        const QString file = storedFile(*stored);
        QVERIFY2(file.contains(QStringLiteral("name: Retrospective\n")), qPrintable(file));
        QVERIFY2(file.contains(QStringLiteral("context: Looking back\n")), qPrintable(file));
        QVERIFY2(file.contains(QStringLiteral("  - title: Wins\n    description: what went well")),
                 qPrintable(file));
    }

    // Plays a drag that ends without a drop: the runner notes the mark and returns.
    void dragReleasedOutsideRestoresTheRow()
    {
        startNewTemplate();
        addSection(QStringLiteral("A"), {});
        addSection(QStringLiteral("B"), {});
        TemplateSectionEditor* editor = m_page->sectionEditor();
        bool markedDuringDrag = false;
        editor->setDragRunner(
            [&](TemplateSectionRow* dragged, const QString&) { markedDuringDrag = dragged->isMarked(); });
        pressAndMove(editor->rows()[0]);
        QVERIFY(markedDuringDrag);
        // The runner has returned by now, so the drag is over, and the row must have lost both its
        // mark and any graphics effect.
        QVERIFY(!editor->rows()[0]->isMarked());
        QVERIFY(!editor->rows()[0]->graphicsEffect());
        QCOMPARE(titles(m_page->workingSections()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

        // A text dragged in from elsewhere moves nothing.
        sendDragEnter(editor->rows()[1], QStringLiteral("some text"));
        QCOMPARE(titles(m_page->workingSections()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    }

    // Sections move from the keyboard too: Alt+Up and Alt+Down in a row's fields, or "Move Up" and "Move
    // Down" in its menu. The keyboard stays in the moved section, and nothing moves past either end.
    void sectionsMoveFromTheKeyboard()
    {
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Order"));
        addSection(QStringLiteral("A"), {});
        addSection(QStringLiteral("B"), {});
        addSection(QStringLiteral("C"), {});
        TemplateSectionEditor* editor = m_page->sectionEditor();
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
        // Created after the three sections were added, so it counts moves and not additions.
        QSignalSpy changed(editor, &TemplateSectionEditor::sectionsChanged);
        // Held across the moves on purpose: the row's widgets travel with their section, so this
        // stays C's title field wherever C stands.
        QLineEdit* c = editor->rows()[2]->titleField();
        c->setFocus();
        QTest::keyClick(c, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(titles(m_page->workingSections()), (QStringList{"A", "C", "B"}));
        QTest::keyClick(c, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(titles(m_page->workingSections()), (QStringList{"C", "A", "B"}));
        QCOMPARE(QApplication::focusWidget(), c);
        // C is already first, so this third press changes nothing and sends no signal, which is
        // why the spy below counts 2 and not 3.
        QTest::keyClick(c, Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(titles(m_page->workingSections()), (QStringList{"C", "A", "B"}));
        QCOMPARE(changed.size(), 2);
        // The order is C, A, B here, so index 1 is A. The description is a multi-line field with
        // its own use for the arrow keys, yet Alt+Down must move the section from there too.
        QPlainTextEdit* a = editor->rows()[1]->descriptionField();
        a->setFocus();
        QTest::keyClick(a, Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(titles(m_page->workingSections()), (QStringList{"C", "B", "A"}));
        // C is at the top again, so its "Move Up" is off, while "Move Down" is triggered below and
        // turns C, B, A into B, C, A.
        TemplateSectionRow* first = editor->rows()[0];
        QVERIFY(!first->moveUpAction()->isEnabled());
        QCOMPARE(first->moveDownAction()->text(), QStringLiteral("Move Down"));
        QVERIFY(first->actions().contains(first->moveDownAction()));
        first->moveDownAction()->trigger();
        QCOMPARE(titles(m_page->workingSections()), (QStringList{"B", "C", "A"}));
        QVERIFY(!editor->rows()[2]->moveDownAction()->isEnabled());
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QCOMPARE(m_model->userTemplates().size(), 1);
        // The moves so far changed the page's working copy; after Save the file must list the
        // sections in the same final order, B, C, A.
        QVERIFY(storedFile(m_model->userTemplates().first())
                    .contains(QStringLiteral("  - title: B\n    description: \n  - title: C\n    "
                                             "description: \n  - title: A")));
    }

    // Save is pressed only for a whole template; while it cannot be, the words under it say what is missing.
    void saveNeedsANameAndTitledSections_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("sectionTitles");
        // The hint expected under Save. An empty string stands for a complete template, for which
        // Save is enabled and the hint is hidden.
        QTest::addColumn<QString>("missing");
        // Spaces around a name do no harm, whereas a name or title made of nothing but whitespace
        // counts as missing in the rows below.
        QTest::newRow("complete") << QStringLiteral(" Name ") << QStringList{QStringLiteral("T")}
                                  << QString();
        QTest::newRow("empty name") << QString() << QStringList{QStringLiteral("T")}
                                    << "To save, give the template a name.";
        QTest::newRow("blank name") << QStringLiteral(" \t ") << QStringList{QStringLiteral("T")}
                                    << "To save, give the template a name.";
        QTest::newRow("no sections") << QStringLiteral("Name") << QStringList{}
                                     << "To save, add a section with \"Add Section\".";
        QTest::newRow("blank title") << QStringLiteral("Name")
                                     << QStringList{QStringLiteral("T"), QStringLiteral("  ")}
                                     << "To save, give every section a title.";
    }

    void saveNeedsANameAndTitledSections()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, sectionTitles);
        QFETCH(QString, missing);
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), name);
        for (const QString& title : sectionTitles)
            addSection(title, {});
        QCOMPARE(m_page->sectionEditor()->saveButton()->isEnabled(), missing.isEmpty());
        QLabel* hint = m_page->sectionEditor()->saveHint();
        // isVisibleTo() asks whether the hint is hidden within the page, whatever the state of the
        // window itself. Button and hint have to be opposites: exactly one of them is on.
        QCOMPARE(hint->isVisibleTo(m_page.get()), !missing.isEmpty());
        if (!missing.isEmpty())
            QCOMPARE(hint->text(), missing);
    }

    void everyControlHasAnAccessibleName()
    {
        // Editing a built-in template with the picker open brings the section rows, the editing
        // fields and the emoji grid on screen together, so one pass covers them.
        m_model->setSelectedTemplate(builtInTemplates()[0]);
        m_page->startEditing();
        m_page->emojiPicker()->popup(m_page.get());
        QList<QWidget*> controls;
        // The picker is searched as a root of its own, so its controls are found wherever it is
        // parented. A control reached from both roots would merely be checked twice.
        for (QWidget* root :
             {static_cast<QWidget*>(m_page.get()), static_cast<QWidget*>(m_page->emojiPicker())}) {
            for (QWidget* widget : root->findChildren<QWidget*>()) {
                // Takes what a user can see and reach by focus. Text editors and lists are covered
                // by the scroll area test, since both classes derive from it.
                if (widget->isVisible() && widget->focusPolicy() != Qt::NoFocus &&
                    (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                     qobject_cast<QAbstractScrollArea*>(widget)))
                    controls.append(widget);
            }
        }
        // Without this, a search that found nothing would let the loop below pass without checking
        // a single control.
        QVERIFY(controls.size() > 10);
        for (QWidget* control : controls)
            QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
    }

    // Editing has one button that commits, Save; the other leaves without saving and says so. A built-in
    // template being edited says that saving makes a copy. Rows offer a drag handle only when they can be
    // dragged.
    void editingHasOneCommitAndRowsOfferWhatTheyDo_data()
    {
        QTest::addColumn<bool>("builtIn");
        QTest::newRow("built-in") << true;
        QTest::newRow("own") << false;
    }
    void editingHasOneCommitAndRowsOfferWhatTheyDo()
    {
        QFETCH(bool, builtIn);
        // Also lends its sections to the user's own template, so both data rows expect the same
        // number of handles.
        MeetingNoteTemplate shown = builtInTemplates()[2];
        if (!builtIn) {
            const auto created = m_model->createTemplate(QStringLiteral("Mine"), QStringLiteral("🧪"),
                                                         QString(), shown.sections);
            QVERIFY(created);
            shown = *created;
        }
        m_model->setSelectedTemplate(shown);
        // Counts drag handles by accessible name and visibility; each comparison adds 0 or 1. It
        // is run again for every check because the count depends on the mode: 0 while viewing, one
        // per section while editing.
        const auto handles = [this] {
            int count = 0;
            for (QWidget* widget : m_page->sectionEditor()->findChildren<QWidget*>())
                count += widget->isVisible() && widget->accessibleName() == u"Drag to Reorder";
            return count;
        };
        QCOMPARE(handles(), 0);
        QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);
        QCOMPARE(handles(), int(shown.sections.size()));
        QCOMPARE(find<QPushButton>(QStringLiteral("doneButton"))->text(), QStringLiteral("Cancel"));
        QCOMPARE(find<QLabel>(QStringLiteral("builtInCopyNote"))->isVisible(), builtIn);
        // Leaves the edit for a new draft. The note has to go even after a built-in template,
        // since a draft is no copy of anything.
        startNewTemplate();
        QVERIFY(!find<QLabel>(QStringLiteral("builtInCopyNote"))->isVisible());
    }

    void cancelLeavesCreatingWithoutStoring()
    {
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Draft"));
        QTest::mouseClick(find<QPushButton>(QStringLiteral("doneButton")), Qt::LeftButton);
        // No template was selected before the draft, so leaving it leads to the empty page.
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Empty);
        QVERIFY(m_model->userTemplates().isEmpty());
    }

    void editingABuiltInSavesAUserCopy()
    {
        const MeetingNoteTemplate builtIn = builtInTemplates()[6];
        m_model->setSelectedTemplate(builtIn);
        QCOMPARE(find<QLabel>(QStringLiteral("templateBadge"))->text(), QStringLiteral("System Template"));
        QVERIFY(!find<EmojiBox>(QStringLiteral("displayEmoji"))->isPickingEnabled());
        QCOMPARE(find<EmojiBox>(QStringLiteral("displayEmoji"))->cursor().shape(), Qt::ArrowCursor);
        // The click goes to a box with picking switched off, so the picker must stay closed: the
        // emoji of a built-in template cannot be changed while it is only shown.
        QTest::mouseClick(find<EmojiBox>(QStringLiteral("displayEmoji")), Qt::LeftButton);
        QVERIFY(!m_page->emojiPicker()->isVisible());

        QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);
        // Nothing is selected first, so the text is added to the existing name: "Brainstorm"
        // becomes "Brainstorm (mine)".
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral(" (mine)"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        QCOMPARE(m_model->userTemplates().size(), 1);
        QCOMPARE(m_model->selectedTemplate()->name, QStringLiteral("Brainstorm (mine)"));
        QVERIFY(!m_model->selectedTemplate()->isSystem);
        // Editing worked on a copy, so the list of built-in templates still holds the same value
        // as before.
        QCOMPARE(builtInTemplates()[6], builtIn);
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);
    }

    void failedSaveIsShownAndKeepsTheDraft()
    {
        // Names the same path as the templates folder. Once the folder is removed, opening this
        // creates a plain file there, so no template file can be written below that path, whatever
        // rights the tests run with.
        QFile blocker(m_dir);
        QDir(m_dir).removeRecursively();
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Draft"));
        addSection(QStringLiteral("A"), {});
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        QCOMPARE(m_alerts.shown.size(), 1);
        QVERIFY(m_alerts.shown.first().startsWith(QStringLiteral("Could not save the template: ")));
        // The page stays in Creating with the typed name, so the user can try again without
        // entering it anew.
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Creating);
        QCOMPARE(m_page->workingName(), QStringLiteral("Draft"));
        QVERIFY(m_model->userTemplates().isEmpty());
    }

    // The template's file was changed by another program while it was edited here: Save writes nothing over
    // it; the edit is stored as a new template, which the page shows, and one message names both.
    void aSaveOverAFileChangedByAnotherProgramKeepsBothVersions()
    {
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Retro"));
        addSection(QStringLiteral("A"), QStringLiteral("first"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        // Keeps the id of the first version, to tell the untouched file from the new template
        // later.
        const MeetingNoteTemplate created = m_model->userTemplates().first();
        QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);

        // Plays the other program while the page is in edit mode: it reads the stored file,
        // changes the name line and writes the file back whole.
        QFile file(m_dir + u'/' + TemplateStorage::fileName(created.id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray theirs = file.readAll().replace("name: Retro\n", "name: Their retro\n");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(theirs) == theirs.size());
        // Closing flushes the buffered bytes, so the changed file is on disk before Save looks at
        // it.
        file.close();

        QLineEdit* name = find<QLineEdit>(QStringLiteral("templateNameField"));
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Retrospective"));
        addSection(QStringLiteral("B"), QStringLiteral("second"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        // Compared in full, not by a search for some text, so any write to this file by Save would
        // show.
        QCOMPARE(storedFile(created).toUtf8(), theirs);
        QCOMPARE(m_model->userTemplates().size(), 2);
        const MeetingNoteTemplate kept = *m_model->selectedTemplate();
        QVERIFY(kept.id != created.id);
        // Just the start is compared, because the name goes on after it with a part this test does
        // not fix.
        QVERIFY(kept.name.startsWith(QStringLiteral("Retrospective (edited in Talvo) ")));
        // Both A and the newly added B belong to the stored edit, so the new template is complete
        // and not just the difference.
        QCOMPARE(kept.sections.size(), 2);
        // Said in the page's quiet notice, as the notes and meeting notes say it, not in a box.
        QCOMPARE(m_alerts.shown, QStringList());
        QVERIFY(m_page->notice()->isVisibleTo(m_page.get()));
        // Names the other version as its file now calls it, "Their retro", and not by the name the
        // page started from.
        QCOMPARE(m_page->notice()->text(),
                 TemplateListViewModel::keptAsNewTemplateMessage(QStringLiteral("Their retro"), kept.name));
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);
        QCOMPARE(find<QLabel>(QStringLiteral("templateName"))->text(), kept.name);
        // Another template shown, the notice goes with the one it was about.
        m_model->setSelectedTemplate(builtInTemplates().first());
        QVERIFY(!m_page->notice()->isVisibleTo(m_page.get()));
    }

    // Renamed from the template list: a rename is no edit. Another program's change to the file is taken
    // under the new name, with no copy and no notice, while the page only shows the template. What was typed
    // on the page and not saved yet stays there under the new name, and Save stores it; when another program
    // changed the file meanwhile, that file is left as it is, and the page goes on, edits and all, in the
    // version kept beside it.
    void aRenameFromTheListKeepsTheEditInProgress_data()
    {
        QTest::addColumn<bool>("editing");
        // Together with the first column this gives three cases. The case with neither edits nor
        // an outside change is not in the table.
        QTest::addColumn<bool>("changedElsewhere");
        QTest::newRow("edits on the page") << true << false;
        QTest::newRow("shown, changed elsewhere") << false << true;
        QTest::newRow("edits on the page, changed elsewhere") << true << true;
    }
    void aRenameFromTheListKeepsTheEditInProgress()
    {
        QFETCH(bool, editing);
        QFETCH(bool, changedElsewhere);
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Retro"));
        addSection(QStringLiteral("A"), QStringLiteral("first"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        const MeetingNoteTemplate created = m_model->userTemplates().first();
        if (editing) {
            QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);
            QTest::keyClicks(find<QPlainTextEdit>(QStringLiteral("contextEditor")),
                             QStringLiteral("Looking back"));
            addSection(QStringLiteral("B"), QStringLiteral("second"));
        }
        QByteArray theirs;
        if (changedElsewhere) {
            QFile file(m_dir + u'/' + TemplateStorage::fileName(created.id));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Changes the section's description and leaves the name alone, so the rename and the
            // outside change touch different values and both can be recognised in the file
            // afterwards.
            theirs = file.readAll().replace("first", "changed elsewhere");
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(theirs) == theirs.size());
            file.close();
        }

        // Passes the copy taken before the outside change, as a list that has not reread the file
        // would.
        const auto renamed = m_model->renameTemplate(created, QStringLiteral("Retro 2"));
        // The one case that ends in two templates. The rename then reports no value, although the
        // page goes on under a new name; in the other two cases it succeeds.
        const bool kept = editing && changedElsewhere;
        QCOMPARE(renamed.has_value(), !kept);
        QVERIFY2(m_alerts.shown.isEmpty(), qPrintable(m_alerts.shown.join(u'\n')));
        // With nothing being edited there is nothing to set aside: the file ends up with the new
        // name and the other program's description, and the page shows both.
        if (!editing) {
            QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);
            QCOMPARE(find<QLabel>(QStringLiteral("templateName"))->text(), QStringLiteral("Retro 2"));
            QCOMPARE(m_page->workingSections().first().description, QStringLiteral("changed elsewhere"));
            const QString stored = storedFile(created);
            QVERIFY2(stored.contains(QStringLiteral("name: Retro 2\n")) &&
                         stored.contains(QStringLiteral("changed elsewhere")),
                     qPrintable(stored));
            QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 1);
            QVERIFY(!m_page->notice()->isVisibleTo(m_page.get()));
            return;
        }
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Editing);
        // In the case of two versions this is the new template with its own id; otherwise it is
        // still the first one. The checks below use its name and file, so they hold for both.
        const MeetingNoteTemplate shown = *m_model->selectedTemplate();
        QCOMPARE(shown.id != created.id, kept);
        QCOMPARE(find<QLineEdit>(QStringLiteral("templateNameField"))->text(), shown.name);
        // A prefix, since the name of a version kept beside the original may go on after the new
        // name.
        QVERIFY(shown.name.startsWith(QStringLiteral("Retro 2")));
        QCOMPARE(find<QPlainTextEdit>(QStringLiteral("contextEditor"))->toPlainText(),
                 QStringLiteral("Looking back"));
        QCOMPARE(titles(m_page->workingSections()), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

        // Save must now go into the shown template's own file without meeting the conflict again,
        // so no further file and no alert may appear.
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        QCOMPARE(m_page->mode(), TemplateDetailView::Mode::Viewing);
        const QString stored = storedFile(shown);
        QVERIFY2(stored.contains(QStringLiteral("name: ") + shown.name + u'\n') &&
                     stored.contains(QStringLiteral("context: Looking back\n")) &&
                     stored.contains(QStringLiteral("title: B")),
                 qPrintable(stored));
        // Two files when the other program's version was left in place beside the edited one, one
        // file when there was a single version all along.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), kept ? 2 : 1);
        if (kept)
            QCOMPARE(storedFile(created).toUtf8(), theirs);
        QVERIFY2(m_alerts.shown.isEmpty(), qPrintable(m_alerts.shown.join(u'\n')));
    }

    // Another program changed a template's file after the list was read and before the template was opened:
    // the page shows that file, and Save writes the edit into it, keeping the other program's name.
    // Nothing conflicted: no second template, no message.
    void aTemplateChangedBeforeItWasOpenedTakesTheEdit()
    {
        startNewTemplate();
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("templateNameField")), QStringLiteral("Retro"));
        addSection(QStringLiteral("A"), QStringLiteral("first"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        const MeetingNoteTemplate created = m_model->userTemplates().first();
        // The selection is dropped before the list is reread, so the template is not open when its
        // file changes below.
        m_model->setSelectedTemplate(std::nullopt);
        m_model->loadTemplates();

        QFile file(m_dir + u'/' + TemplateStorage::fileName(created.id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray theirs = file.readAll().replace("name: Retro\n", "name: Their retro\n");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(theirs) == theirs.size());
        file.close();

        // The list entry still dates from before the change. Selecting it must make the page show
        // the file's present contents, as the name "Their retro" proves.
        m_model->setSelectedTemplate(m_model->userTemplates().first());
        QCOMPARE(find<QLabel>(QStringLiteral("templateName"))->text(), QStringLiteral("Their retro"));
        QTest::mouseClick(find<QPushButton>(QStringLiteral("editButton")), Qt::LeftButton);
        // Adds a section and leaves the name alone, so Save has to write the name that was read on
        // opening and not the older one from the list.
        addSection(QStringLiteral("B"), QStringLiteral("second"));
        QTest::mouseClick(m_page->sectionEditor()->saveButton(), Qt::LeftButton);
        QVERIFY2(m_alerts.shown.isEmpty(), qPrintable(m_alerts.shown.join(u'\n')));
        QCOMPARE(m_model->userTemplates().size(), 1);
        const QString stored = storedFile(created);
        QVERIFY2(stored.contains(QStringLiteral("name: Their retro\n")) &&
                     stored.contains(QStringLiteral("title: B")),
                 qPrintable(stored));
    }

    void onePickIsOneEmoji_data()
    {
        QTest::addColumn<bool>("singleClickActivates");
        // The same clicks run under both styles, because a single-click style sends two signals
        // for one click and the page must still count one pick.
        QTest::newRow("double-click style") << false;
        QTest::newRow("single-click style") << true;
    }
    void onePickIsOneEmoji()
    {
        QFETCH(bool, singleClickActivates);
        int notifications = 0;
        QString posted;
        QObject observer;
        // Counts at the notification, where a pick handled twice would show, while the page itself
        // would look the same after the second one.
        m_center.observe(EmojiPickerManager::emojiSelectedNotification, &observer,
                         [&](const Notification& n) {
                             ++notifications;
                             posted = n.userInfo.value(QStringLiteral("emoji")).toString();
                         });
        startNewTemplate();
        QLineEdit* name = find<QLineEdit>(QStringLiteral("templateNameField"));
        QTest::keyClicks(name, QStringLiteral("Plan"));

        QTest::mouseClick(find<EmojiBox>(QStringLiteral("editEmoji")), Qt::LeftButton);
        EmojiPicker* picker = m_page->emojiPicker();
        QVERIFY(picker->isVisible());
        QTest::keyClicks(picker->searchField(), QStringLiteral("office worker"));
        // value(0) gives an empty string when the search finds nothing, so the test fails on the
        // comparison instead of reading past the end of the list.
        QCOMPARE(picker->visibleEmoji().value(0), kOfficeWorker);
        QListView* grid = picker->grid();
        // Under a single-click style the view reports a click on a cell as a click and as an activation.
        ActivationStyle style(singleClickActivates);
        grid->setStyle(&style);
        // setStyle() does not take ownership, so the view must let go of the style before it dies.
        // The guard is declared after the style and is therefore destroyed before it, even when a
        // check returns early.
        const auto restoreStyle = qScopeGuard([grid] { grid->setStyle(nullptr); });
        QSignalSpy activations(grid, &QListView::activated);
        // visualRect() is in viewport coordinates, so the click below is sent to the viewport and
        // not to the view.
        const QRect cell = grid->visualRect(grid->model()->index(0, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());

        // Proves that the style took effect: without the extra activation the single-click row
        // would test nothing new.
        QCOMPARE(activations.size(), singleClickActivates ? 1 : 0);
        QCOMPARE(notifications, 1);
        QCOMPARE(posted, kOfficeWorker);
        QCOMPARE(m_page->workingEmoji(), kOfficeWorker);
        QCOMPARE(find<EmojiBox>(QStringLiteral("editEmoji"))->emoji(), kOfficeWorker);
        QCOMPARE(name->text(), QStringLiteral("Plan"));
        QVERIFY(!picker->isVisible());

        // The keyboard picks too: Down into the grid, Return on the cell.
        QTest::mouseClick(find<EmojiBox>(QStringLiteral("editEmoji")), Qt::LeftButton);
        QTest::keyClicks(picker->searchField(), QStringLiteral("art"));
        QTest::keyClick(picker->searchField(), Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Return);
        QCOMPARE(notifications, 2);
        // The first Down from the search field lands on the first match, so Return picks the first
        // emoji the picker lists.
        QCOMPARE(m_page->workingEmoji(), picker->visibleEmoji().first());

        // Typing after a pick is typing, not picking.
        QTest::keyClicks(name, QStringLiteral("ning"));
        // Still 2: keys typed into the name field after a pick must not reach the grid, and "Plan"
        // plus "ning" gives the whole name.
        QCOMPARE(notifications, 2);
        QCOMPARE(name->text(), QStringLiteral("Planning"));
    }

    void catalogComesFromTheUnicodeList()
    {
        const EmojiCatalog& catalog = EmojiCatalog::standard();
        QCOMPARE(catalog.groups().first(), QStringLiteral("Smileys & Emotion"));
        QVERIFY(!catalog.groups().contains(QStringLiteral("Component")));
        QVERIFY(catalog.entries().size() > 1500);
        bool officeWorker = false;
        for (const EmojiCatalog::Entry& entry : catalog.entries()) {
            // Variants by skin tone are left out of the catalog, so a base emoji is not buried
            // among its own versions.
            QVERIFY(!entry.name.contains(QStringLiteral("skin tone")));
            officeWorker = officeWorker ||
                           (entry.emoji == kOfficeWorker && entry.name == QStringLiteral("office worker"));
        }
        QVERIFY(officeWorker);
        // Four lines, one entry: the first comes before any group and is dropped, "@G" opens a
        // group, "x" with a tab and a name is taken, and "broken" has no tab and is skipped.
        const EmojiCatalog parsed = EmojiCatalog::parse(QStringLiteral("no group\t1\n@G\nx\tname\nbroken\n"));
        QCOMPARE(parsed.entries().size(), 1);
        QCOMPARE(parsed.entries().first().name, QStringLiteral("name"));
    }

    void emojiOfAShownUserTemplateIsStoredAtOnce()
    {
        const auto created = m_model->createTemplate(QStringLiteral("Mine"), QStringLiteral("x"), {},
                                                     {TemplateSection::make(QStringLiteral("S"))});
        m_model->setSelectedTemplate(*created);
        // The manual clock stands still until it is advanced. Without this step the change could
        // carry the same time as the creation, and the "later than" check below would fail.
        m_scheduler.advance(5);
        EmojiBox* box = find<EmojiBox>(QStringLiteral("displayEmoji"));
        QVERIFY(box->isPickingEnabled());
        QCOMPARE(box->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(m_page->emojiPicker()->isVisible());
        m_page->emojiPicker()->pick(QStringLiteral("\U0001F3A8"));
        // No Edit and no Save took place: for a user's own template that is only shown, the pick
        // goes directly into the model and the file.
        QCOMPARE(m_model->selectedTemplate()->emoji, QStringLiteral("\U0001F3A8"));
        QVERIFY(m_model->selectedTemplate()->updatedAt > created->updatedAt);
        QVERIFY(storedFile(*created).contains(QStringLiteral("emoji: \U0001F3A8\n")));
        QCOMPARE(box->emoji(), QStringLiteral("\U0001F3A8"));

        // Payloads without a usable emoji change nothing.
        m_center.post(EmojiPickerManager::emojiSelectedNotification, {{QStringLiteral("emoji"), QString()}});
        // These posts go past the picker and straight to the page's handling: an empty string, a
        // number and no emoji entry at all. The number matters because QVariant turns 5 into the
        // text "5", which is not empty and would otherwise pass for an emoji.
        m_center.post(EmojiPickerManager::emojiSelectedNotification, {{QStringLiteral("emoji"), 5}});
        m_center.post(EmojiPickerManager::emojiSelectedNotification, {});
        QCOMPARE(m_model->selectedTemplate()->emoji, QStringLiteral("\U0001F3A8"));
    }
};

// Supplies main() with a QApplication, which widgets need. The include after it pulls in the
// generated code that Q_OBJECT requires for a class declared in a .cpp file.
QTEST_MAIN(TemplatePageTest)
#include "tst_template_page.moc"
