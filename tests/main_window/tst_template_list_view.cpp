// The template list of the main window: the person's templates above the built-ins, a new template,
// selection, and renaming or deleting the person's own templates with failures shown.
#include "TestServices.h"
#include "main_window/RenameDialog.h"
#include "main_window/TemplateListView.h"
#include "scheduler/ManualScheduler.h"
#include "templates/BuiltInTemplates.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"
#include "ui/Alerts.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

class CountingAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString&) override { messages << message; }
    QStringList messages;
};

struct World
{
    explicit World(const QString& name)
        : dir(TestServices::scratchDir(name) + QStringLiteral("/Templates"))
        , storage(dir)
    {}
    MeetingNoteTemplate stored(const QString& name)
    {
        TemplateListViewModel writer(storage, scheduler);
        const auto created = writer.createTemplate(name, QStringLiteral("🧪"), QString(), {});
        if (!created)
            qFatal("could not store a template");
        return *created;
    }
    // Puts a plain file where the templates folder was, so every later write fails.
    void breakStorage()
    {
        const QString folder = *storage.templatesDirectory();
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    QString dir;
    TemplateStorage storage;
    ManualScheduler scheduler;
    CountingAlerts alerts;
};

QStringList rowTexts(const QListWidget& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.item(i)->data(Qt::AccessibleTextRole).toString();
    return texts;
}

} // namespace

class TemplateListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsOwnTemplatesAboveBuiltInsAndSelects()
    {
        World world(QStringLiteral("template-list-groups"));
        world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        QCOMPARE(view.list()->item(0)->text(), QStringLiteral("Your Templates"));
        QCOMPARE(view.templateAtRow(1)->name, QStringLiteral("Mine"));
        QCOMPARE(view.list()->item(2)->text(), QStringLiteral("Talvo Templates"));
        QCOMPARE(view.list()->count(), 3 + builtInTemplates().size());
        QVERIFY(!view.templateAtRow(2));

        view.resize(300, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model.setCreatingNewTemplate(true);
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {},
                          view.list()->visualItemRect(view.list()->item(3)).center());
        QCOMPARE(model.selectedTemplate()->id, builtInTemplates().first().id);
        QVERIFY(!model.isCreatingNewTemplate());

        view.newTemplateButton()->click();
        QVERIFY(model.isCreatingNewTemplate());
        QVERIFY(!model.selectedTemplate());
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

        // Built-ins keep their name and stay listed.
        view.list()->setCurrentRow(3);
        QTest::keyClick(view.list(), Qt::Key_F2);
        QVERIFY(!view.renameDialog());
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QCOMPARE(model.systemTemplates().size(), builtInTemplates().size());

        view.list()->setCurrentRow(1);
        QTest::keyClick(view.list(), Qt::Key_F2);
        QVERIFY(view.renameDialog());
        view.renameDialog()->field()->setText(QStringLiteral("Weekly"));
        QTest::keyClick(view.renameDialog()->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(rowTexts(*view.list()).value(1), QStringLiteral("Weekly"));
        QCOMPARE(world.storage.loadTemplates()->first().name, QStringLiteral("Weekly"));

        view.list()->setFocus();
        view.list()->setCurrentRow(1);
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QVERIFY(model.userTemplates().isEmpty());
        QVERIFY(world.storage.loadTemplates()->isEmpty());
        QVERIFY(world.alerts.messages.isEmpty());
    }

    void showsARenameThatCouldNotBeStored()
    {
        World world(QStringLiteral("template-list-failure"));
        world.stored(QStringLiteral("Mine"));
        TemplateListViewModel model(world.storage, world.scheduler);
        TemplateListView view(model, world.alerts);
        world.breakStorage();

        view.startRename(*view.templateAtRow(1));
        view.renameDialog()->field()->setText(QStringLiteral("Weekly"));
        view.renameDialog()->renameButton()->click();
        QCOMPARE(world.alerts.messages, QStringList{QStringLiteral("Template Not Renamed")});
        QCOMPARE(view.templateAtRow(1)->name, QStringLiteral("Mine"));
    }
};

QTEST_MAIN(TemplateListTest)
#include "tst_template_list_view.moc"
