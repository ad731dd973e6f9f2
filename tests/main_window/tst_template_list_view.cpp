// The template list of the main window: the person's templates above the built-ins, a new template,
// selection, and renaming or deleting the person's own templates with failures shown.
#include "AnsweringAlerts.h"
#include "Screenshots.h"
#include "TestServices.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "main_window/TemplateListView.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"
#include "templates/BuiltInTemplates.h"
#include "templates/TemplateDetailView.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"
#include "ui/Alerts.h"
#include "ui/Notice.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

// Takes the place of the warning box: each call is recorded and returns at once, so a test that
// provokes a failure can compare the wording without a modal window waiting for a click.
class CountingAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString& informativeText) override
    {
        messages << message;
        details << informativeText;
    }
    // Filled together with details, so entry n of both lists belongs to the same warning, and two
    // empty lists mean nothing was shown.
    QStringList messages;
    QStringList details;
};

// The templates folder, the storage over it and the services a view model and view need. A test
// creates its World before the model and view, so it outlives both.
struct World
{
    // The data-driven tests pass the same name for each of their rows and so rely on the scratch
    // folder starting empty. A "Mine" left over from "own templates first", for example, would be
    // chosen in "built-ins only", where the first built-in is expected.
    explicit World(const QString& name)
        : dir(TestServices::scratchDir(name) + QStringLiteral("/Templates"))
        , storage(dir)
    {}
    // Writes through a view model of its own that is gone on return. Tests build the model under
    // test afterwards, so what that one lists was read from storage and not remembered from the
    // creation.
    MeetingNoteTemplate stored(const QString& name)
    {
        TemplateListViewModel writer(storage, scheduler);
        const auto created = writer.createTemplate(name, QStringLiteral("🧪"), QString(), {});
        // QVERIFY returns without a value on failure, which does not fit a function with a result,
        // so a failed setup ends the whole run here.
        if (!created)
            qFatal("could not store a template");
        return *created;
    }
    // Puts a plain file where the templates folder was, so every later write fails.
    void breakStorage()
    {
        // The path is copied first because it is needed again once the folder is gone. A failing
        // QVERIFY in this helper marks the test as failed but returns only from here, and the
        // caller goes on.
        const QString folder = *storage.templatesDirectory();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    // Must stay declared before storage: members are initialised in declaration order, and storage
    // is built from this path.
    QString dir;
    TemplateStorage storage;
    ManualScheduler scheduler;
    CountingAlerts alerts;
};

// Gives one text for each row, headings included, so an index here is also a row number. It reads
// the accessible text, what a screen reader is given, and not the display text.
QStringList rowTexts(const QListWidget& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.item(i)->data(Qt::AccessibleTextRole).toString();
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". With one stored template the list is always row 0 own heading, row 1 the template,
// row 2 built-in heading, row 3 the first built-in; the row numbers below rest on that.
class TemplateListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A template file that cannot be read is not listed, and the list says so above its rows.
    void saysWhichTemplateFilesCouldNotBeRead()
    {
        World world(QStringLiteral("template-list-unreadable"));
        world.stored(QStringLiteral("Mine"));
        QFile broken(world.dir + QStringLiteral("/template-broken.md"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The byte E9 followed by a line break is not valid UTF-8, while the fields around it are
        // well formed, so the encoding alone makes this file unreadable.
        broken.write("---\nid: EEEEEEEE-0000-0000-0000-000000000001\nname: Caf\xe9\n"
                     "createdAt: 2025-01-01T00:00:00Z\nupdatedAt: 2025-01-01T00:00:00Z\n---\n");
        // Closing flushes the bytes to disk before the model reads the folder.
        broken.close();
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        // isVisible() is true only when the parents are shown too. Without this the first label
        // check would fail and the last would pass whatever the label did.
        view.show();
        QCOMPARE(model.userTemplates().size(), 1);
        QVERIFY(view.problemLabel()->isVisible());
        QCOMPARE(view.problemLabel()->text(),
                 QStringLiteral(
                     "1 template file(s) could not be read; they are not listed and kept as they are."));
        QVERIFY(view.problemLabel()->toolTip().contains(QStringLiteral("template-broken.md")));

        // With the broken file gone, a reload alone has to clear the message; the view is not
        // rebuilt.
        QVERIFY(broken.remove());
        model.loadTemplates();
        QVERIFY(!view.problemLabel()->isVisible());
    }

    void showsOwnTemplatesAboveBuiltInsAndSelects()
    {
        World world(QStringLiteral("template-list-groups"));
        world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        QCOMPARE(view.list()->item(0)->text(), QStringLiteral("Your Templates"));
        QCOMPARE(view.templateAtRow(1)->name, QStringLiteral("Mine"));
        // The emoji sits on its own tile, drawn whole by the emoji font, not as a prefix of the name.
        QCOMPARE(view.list()->item(1)->text(), QStringLiteral("Mine"));
        QCOMPARE(view.list()->item(1)->data(ListRowDelegate::emojiRole).toString(), QStringLiteral("🧪"));
        QCOMPARE(view.list()->item(3)->data(ListRowDelegate::emojiRole).toString(),
                 builtInTemplates().first().emoji);
        QCOMPARE(view.list()->item(2)->text(), QStringLiteral("Talvo Templates"));
        // The 3 stands for two headings and the one stored template.
        QCOMPARE(view.list()->count(), 3 + builtInTemplates().size());
        // A heading row has no template behind it, so callers must test the result before using
        // it.
        QVERIFY(!view.templateAtRow(2));

        // The click below needs real row geometry, so the view gets a size and is on screen first.
        view.resize(300, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Set so that the click has something to end: choosing a template must also leave the
        // new-template state.
        model.setCreatingNewTemplate(true);
        // Item views take mouse events on their viewport, and visualItemRect() is in viewport
        // coordinates, so the click goes there and not to the list itself.
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          view.list()->visualItemRect(view.list()->item(3)).center());
        QCOMPARE(model.selectedTemplate()->id, builtInTemplates().first().id);
        QVERIFY(!model.isCreatingNewTemplate());

        // The opposite direction: starting a new template clears the choice, so the two states
        // never hold together.
        view.newTemplateButton()->click();
        QVERIFY(model.isCreatingNewTemplate());
        QVERIFY(!model.selectedTemplate());
    }

    // After New Template the keys a person types at once are the new template's name, whether the list or
    // nothing had the keyboard before.
    void newTemplateTakesItsNameFromTheKeyboard_data()
    {
        QTest::addColumn<bool>("fromList");
        QTest::newRow("keyboard in the list") << true;
        QTest::newRow("keyboard nowhere") << false;
    }

    void newTemplateTakesItsNameFromTheKeyboard()
    {
        QFETCH(bool, fromList);
        World world(QStringLiteral("template-list-new-name"));
        world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        NotificationCenter center;
        // Declared after the model and the notification center, so the window and the two child
        // views it owns are destroyed while those still exist.
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* list = new TemplateListView(model, world.alerts, &window);
        auto* page = new TemplateDetailView(model, center, world.alerts, &window);
        layout->addWidget(list);
        layout->addWidget(page, 1);
        window.resize(900, 600);
        window.show();
        window.activateWindow();
        // Keyboard focus counts only in the active window; being exposed is not enough for
        // focusWidget() to answer.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (fromList) {
            list->list()->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(list->list(), Qt::Key_Down);
        }

        QTest::mouseClick(list->newTemplateButton(), Qt::LeftButton);
        QVERIFY(model.isCreatingNewTemplate());
        // Read after the click and before typing, so the keys go wherever the click left the
        // keyboard, not to a field picked by the test.
        QWidget* typedInto = QApplication::focusWidget();
        QVERIFY(typedInto);
        // "W" would choose "Weekly Team Sync" in the list.
        QTest::keyClicks(typedInto, QStringLiteral("Walk Retro"));
        QVERIFY(model.isCreatingNewTemplate());
        QVERIFY(!model.selectedTemplate());
        // The cast gives null when the keyboard ended up in something other than a line edit, and
        // the next check catches that.
        auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(name);
        // Rules out a line edit elsewhere in the window, outside the detail page.
        QVERIFY(page->isAncestorOf(name));
        QCOMPARE(name->text(), QStringLiteral("Walk Retro"));
    }

    // Each time the list comes on screen with nothing chosen, its first template is chosen.
    void appearingChoosesTheFirstTemplate_data()
    {
        QTest::addColumn<bool>("own");
        // An index into the built-in templates, or -1 for no choice before the list appears.
        QTest::addColumn<int>("chosenBefore");
        QTest::addColumn<bool>("creating");
        // The expected name, where an empty string means that nothing may be chosen.
        QTest::addColumn<QString>("chosen");
        const QString firstBuiltIn = builtInTemplates().first().name;
        QTest::newRow("own templates first") << true << -1 << false << QStringLiteral("Mine");
        QTest::newRow("built-ins only") << false << -1 << false << firstBuiltIn;
        // Index 2 is the third built-in. With "Mine" stored it sits in row 5, so a list that
        // always took its first template would be caught.
        QTest::newRow("a choice stays") << true << 2 << false << builtInTemplates().at(2).name;
        QTest::newRow("a new template is being written") << true << -1 << true << QString();
    }
    void appearingChoosesTheFirstTemplate()
    {
        QFETCH(bool, own);
        QFETCH(int, chosenBefore);
        QFETCH(bool, creating);
        QFETCH(QString, chosen);
        World world(QStringLiteral("template-list-appear"));
        if (own)
            world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        // The state is set before the view exists, so a different choice afterwards can only come
        // from the list being built or shown.
        if (chosenBefore >= 0)
            model.setSelectedTemplate(model.systemTemplates().at(chosenBefore));
        model.setCreatingNewTemplate(creating);
        TemplateListView view(model, world.alerts);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(model.selectedTemplate() ? model.selectedTemplate()->name : QString(), chosen);
        QCOMPARE(model.isCreatingNewTemplate(), creating);
        // With nothing chosen there is no row to look up, so the row being written stops at the
        // checks above.
        if (!chosen.isEmpty()) {
            const int row = view.list()->currentRow();
            QCOMPARE(view.templateAtRow(row)->name, chosen);
            QVERIFY(view.list()->item(row)->data(ListRowDelegate::isSelectedRole).toBool());
        }

        // Shown again later, after the choice was cleared.
        view.hide();
        // Ends the new-template state as well, since the fourth row would otherwise still be
        // writing one and the list would rightly choose nothing.
        model.setCreatingNewTemplate(false);
        model.setSelectedTemplate(std::nullopt);
        view.show();
        // Compares with the first template and not with the chosen column: in "a choice stays" the
        // third built-in was chosen before, yet now "Mine" is expected.
        QCOMPARE(model.selectedTemplate()->name,
                 own ? QStringLiteral("Mine") : builtInTemplates().first().name);
    }

    void renamesAndDeletesOnlyOwnTemplates()
    {
        World world(QStringLiteral("template-list-edit"));
        world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.list()->setFocus();

        AnsweringAlerts questions;
        // The delete question goes to the shared alerts, while warnings go to the alerts passed to
        // the view. Both are replaced, so no real box can block the test.
        Alerts::setShared(&questions);
        // Runs on an early return from a failed check too, and before questions is destroyed
        // because it is declared later, so the shared pointer never outlives its object.
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });

        // Built-ins keep their name and stay listed, and nothing is asked about them.
        view.list()->setCurrentRow(3);
        QTest::keyClick(view.list(), Qt::Key_F2);
        QVERIFY(!view.renameDialog());
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QCOMPARE(model.systemTemplates().size(), builtInTemplates().size());
        QVERIFY(questions.asked.isEmpty());

        view.list()->setCurrentRow(1);
        QTest::keyClick(view.list(), Qt::Key_F2);
        QVERIFY(view.renameDialog());
        view.renameDialog()->field()->setText(QStringLiteral("Weekly"));
        // Ctrl+Return in the field confirms the dialog without touching its button.
        QTest::keyClick(view.renameDialog()->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(rowTexts(*view.list()).value(1), QStringLiteral("Weekly"));
        // Loads from storage again, so the new name is shown to be in the file and not just in the
        // model.
        QCOMPARE(world.storage.loadTemplates()->first().name, QStringLiteral("Weekly"));
        // The renamed template was the one chosen, and stays so, highlighted under its new name.
        QCOMPARE(model.selectedTemplate()->name, QStringLiteral("Weekly"));
        QVERIFY(view.list()->item(1)->data(ListRowDelegate::isSelectedRole).toBool());
        QCOMPARE(view.list()->currentRow(), 1);

        // The Delete key asks once, with Cancel as the default answer; only "Delete" removes the template.
        view.list()->setFocus();
        view.list()->setCurrentRow(1);
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QCOMPARE(questions.asked, QStringList{QStringLiteral("Delete \"Weekly\"?")});
        QCOMPARE(questions.details, QStringList{QStringLiteral("This cannot be undone.")});
        QCOMPARE(questions.buttons, QStringList{QStringLiteral("Delete")});
        // The first question was answered with the default, which declines, so both the list and
        // the file remain.
        QCOMPARE(model.userTemplates().size(), 1);
        QCOMPARE(world.storage.loadTemplates()->size(), 1);
        questions.answer = true;
        QTest::keyClick(view.list(), Qt::Key_Delete);
        // The questions add up over the test: one declined and one accepted make 2.
        QCOMPARE(questions.asked.size(), 2);
        QVERIFY(model.userTemplates().isEmpty());
        QVERIFY(world.storage.loadTemplates()->isEmpty());
        QVERIFY(world.alerts.messages.isEmpty());
    }

    // A rename that stored nothing says so in a box. One of a template whose file another program changed
    // since the list was read takes that file first, as opening it would, and renames it: their line is kept,
    // no copy is made and nothing needs saying.
    void showsWhatBecameOfARename_data()
    {
        QTest::addColumn<bool>("changedElsewhere");
        // The title of the expected warning, or empty when no box may appear.
        QTest::addColumn<QString>("title");
        QTest::newRow("nothing stored") << false << QStringLiteral("Template Not Renamed");
        QTest::newRow("changed by another program") << true << QString();
    }
    void showsWhatBecameOfARename()
    {
        QFETCH(bool, changedElsewhere);
        QFETCH(QString, title);
        World world(QStringLiteral("template-list-rename"));
        const MeetingNoteTemplate mine = world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        // The file name follows from the id, so the path stays right after the rename changes the
        // name.
        const QString path = world.dir + u'/' + TemplateStorage::fileName(mine.id);
        // Either change comes after the model and view are built, so the list still holds what it
        // read earlier. The file object closes at the end of its block, which puts the added line
        // on disk before the rename starts.
        if (changedElsewhere) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("# a line of another program\n");
        } else {
            world.breakStorage();
        }

        view.startRename(*view.templateAtRow(1));
        view.renameDialog()->field()->setText(QStringLiteral("Weekly"));
        view.renameDialog()->renameButton()->click();
        QCOMPARE(world.alerts.messages, title.isEmpty() ? QStringList() : QStringList{title});
        QCOMPARE(world.alerts.details.size(), changedElsewhere ? 0 : 1);
        // The view is never shown in this test, so isVisible() would be false in any case;
        // isVisibleTo() tells whether the notice would appear with the view.
        QVERIFY(!view.notice()->isVisibleTo(&view));
        // A rename that could not be stored must leave the old name in the row, not show one that
        // exists only in memory.
        QCOMPARE(view.templateAtRow(1)->name,
                 changedElsewhere ? QStringLiteral("Weekly") : QStringLiteral("Mine"));
        if (changedElsewhere) {
            // A single file means the rename went into the existing one and left no second copy
            // beside it.
            QCOMPARE(QDir(world.dir).entryList(QDir::Files).size(), 1);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("# a line of another program"));
        }
    }

    // A template whose file another program changed after the list read it is not deleted: the person is
    // told, the row shows the newer file, and the file keeps its bytes.
    void showsADeleteRefusedForAFileChangedElsewhere()
    {
        World world(QStringLiteral("template-list-changed"));
        const MeetingNoteTemplate mine = world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        const QString path = world.dir + u'/' + TemplateStorage::fileName(mine.id);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the name changes and the id stays, so this is still the same template with newer
        // content.
        const QByteArray theirs = file.readAll().replace("name: Mine", "name: Mine, edited elsewhere");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A short write would leave a damaged file and test something else, so the full length is
        // required.
        QCOMPARE(file.write(theirs), theirs.size());
        file.close();

        // Called directly and not through the Delete key, which asks first; this test installs
        // nothing to answer a question.
        view.deleteTemplate(*view.templateAtRow(1));
        QCOMPARE(world.alerts.messages, QStringList{QStringLiteral("Template Not Deleted")});
        QCOMPARE(world.alerts.details, QStringList{TemplateListViewModel::changedOnDiskDeleteMessage()});
        QCOMPARE(rowTexts(*view.list()).value(1), QStringLiteral("Mine, edited elsewhere"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), theirs);
    }

    // The list and the question its Delete key asks, the real message box, in both schemes.
    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void screenshots()
    {
        // Skips before the palette is changed or any folder is made.
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        QFETCH(bool, dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The palette belongs to the whole application, so it is set before the view and the
        // message box are created.
        QApplication::setPalette(Screenshots::schemePalette(dark));
        World world(QStringLiteral("template-list-shots-") + scheme);
        world.stored(QStringLiteral("Weekly Sync"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        view.resize(280, 420);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.list()->setFocus();
        view.list()->setCurrentRow(1);
        QVERIFY(
            Screenshots::save(&view, QStringLiteral("main_window"), QStringLiteral("templates-") + scheme));
        bool shown = false;
        // Queued before the key press because that call does not return while the modal box is
        // open. The box's own event loop runs this step, which takes the picture and closes the
        // box. The captured locals are still alive then, as the test is waiting in the key press.
        QTimer::singleShot(0, &view, [&] {
            QWidget* box = QApplication::activeModalWidget();
            shown = box && Screenshots::save(box, QStringLiteral("main_window"),
                                             QStringLiteral("templates-delete-question-") + scheme);
            // Escape cancels the question and lets the key press below return. With no box there
            // is nothing to close, and shown stays false.
            if (box)
                QTest::keyClick(box, Qt::Key_Escape);
        });
        QTest::keyClick(view.list(), Qt::Key_Delete);
        // Fails when no box came up or its picture could not be saved.
        QVERIFY(shown);
        // Cancelling with Escape must delete nothing.
        QCOMPARE(model.userTemplates().size(), 1);
    }
};

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code, which a Q_OBJECT class defined in a .cpp file needs.
QTEST_MAIN(TemplateListTest)
#include "tst_template_list_view.moc"
