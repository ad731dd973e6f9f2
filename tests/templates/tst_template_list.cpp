#include "LogCapture.h"
#include "MarkingTranslator.h"
#include "TestServices.h"
#include "scheduler/ManualScheduler.h"
#include "templates/BuiltInTemplates.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <cstddef>
#include <memory>
#include <new>

namespace {

QStringList names(const QList<MeetingNoteTemplate>& templates)
{
    QStringList result;
    for (const auto& value : templates)
        result.append(value.name);
    return result;
}

QList<QUuid> ids(const QList<MeetingNoteTemplate>& templates)
{
    QList<QUuid> result;
    for (const auto& value : templates)
        result.append(value.id);
    return result;
}

// The sections as a file keeps them: titles and descriptions (ids are not stored).
QStringList sectionTexts(const QList<TemplateSection>& sections)
{
    QStringList result;
    for (const auto& section : sections)
        result.append(section.title + u'|' + section.description);
    return result;
}

QList<TemplateSection> oneSection()
{
    return {TemplateSection::make(QStringLiteral("Notes"), QStringLiteral("Everything"))};
}

} // namespace

class TemplateListTest : public QObject
{
    Q_OBJECT

    QString m_dir;
    ManualScheduler m_scheduler;

    QString fileOf(const MeetingNoteTemplate& value) const
    {
        return m_dir + u'/' + TemplateStorage::fileName(value.id);
    }

    // A folder the store cannot write into: the templates folder path is taken by a read-only folder of
    // files, so saving fails while listing works (the tests run as root, which ignores permission bits).
    void blockFile(const MeetingNoteTemplate& value) const { QDir().mkpath(fileOf(value)); }

    // A list with two templates, the first one shown, whose file another program may write.
    struct TwoTemplates
    {
        TwoTemplates(const QString& dir, ManualScheduler& scheduler)
            : storage(dir)
            , screen(std::make_unique<TemplateListViewModel>(storage, scheduler))
            , created(screen->createTemplate(QStringLiteral("Retro"), QStringLiteral("x"),
                                             QStringLiteral("c"), oneSection()))
            , other(screen->createTemplate(QStringLiteral("Other"), QStringLiteral("x"), QStringLiteral("c"),
                                           oneSection()))
            , path(dir + u'/' + TemplateStorage::fileName(created ? created->id : QUuid()))
        {
            if (created)
                screen->setSelectedTemplate(*created);
        }
        bool made() const { return created && other; }
        QByteArray readFile() const
        {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        bool writeFile(const QByteArray& bytes) const
        {
            QFile file(path);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        }
        // The shown template saved with `context`.
        Result<std::optional<MeetingNoteTemplate>> saveContext(const QString& context) const
        {
            MeetingNoteTemplate edited = *screen->selectedTemplate();
            edited.context = context;
            return screen->updateTemplate(edited);
        }

        TemplateStorage storage;
        std::unique_ptr<TemplateListViewModel> screen;
        Result<MeetingNoteTemplate> created;
        Result<MeetingNoteTemplate> other;
        QString path;
    };

private Q_SLOTS:
    // What a person reads when both versions of a template were kept goes through the translation.
    void theMessageOfBothVersionsKeptIsTranslated()
    {
        const MarkingTranslator translation("TemplateListViewModel");
        QVERIFY(TemplateListViewModel::keptAsNewTemplateMessage(QStringLiteral("Retro"),
                                                                QStringLiteral("Retro 2"))
                    .startsWith(MarkingTranslator::mark));
    }

    void init()
    {
        m_dir = TestServices::scratchDir(QStringLiteral("template-list")) + QStringLiteral("/Templates");
    }

    void builtInsAreTheTenFixedTemplates()
    {
        const auto& templates = builtInTemplates();
        QCOMPARE(templates.size(), 10);
        const QList<int> order{10, 9, 8, 7, 6, 5, 1, 2, 3, 4};
        const QList<int> sectionCounts{4, 4, 5, 3, 5, 4, 5, 5, 5, 6};
        int total = 0;
        for (int i = 0; i < 10; ++i) {
            QVERIFY(templates[i].isSystem);
            QCOMPARE(
                templates[i].idText(),
                QStringLiteral("00000000-0000-0000-0000-0000000000%1").arg(order[i], 2, 10, QChar(u'0')));
            QCOMPARE(templates[i].sections.size(), sectionCounts[i]);
            total += int(templates[i].sections.size());
            for (const auto& section : templates[i].sections) {
                QVERIFY(!section.description.isEmpty());
                QVERIFY(section.title.contains(u' '));
            }
        }
        QCOMPARE(total, 46);
        QCOMPARE(templates[0].name, QStringLiteral("Sprint Planning"));
        QCOMPARE(templates[0].emoji.toUtf8().size(), 13);
        QCOMPARE(templates[9].emoji, QStringLiteral("\U0001F9D1\u200D\U0001F4BC"));
        QCOMPARE(templates[4].emoji, QStringLiteral("\U0001F5D3\uFE0F"));
        QCOMPARE(templates[5].emoji, templates[4].emoji);
        QCOMPARE(templates[1].sections[2].title, QStringLiteral("\U0001F51C Next Milestones & Priorities"));
        QCOMPARE(templates[0].sections[1].title,
                 QStringLiteral("\U0001F5C2\uFE0F Backlog Review & Prioritization"));
        QVERIFY(templates[8].context.startsWith(
            QStringLiteral("This is a discovery conversation with a potential customer.")));
        QCOMPARE(templates[2].sections[2].description,
                 QStringLiteral(
                     "Split this into two parts:\n\n\u2022 What they like \u2013 Features, outcomes, or UX "
                     "wins.\n\u2022 What\u2019s not working \u2013 Pain points, confusion, or limitations."));
        QVERIFY(templates[9].context.startsWith(
            QStringLiteral("This meeting is a candidate interview focused on")));
        // One list per process: the same section ids and dates on every read.
        QCOMPARE(builtInTemplates(), templates);
        QCOMPARE(&builtInTemplates(), &templates);
    }

    // Texts that are not the ten templates are refused, saying what is wrong, never read as a shorter list.
    void damagedBuiltInTextsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("why");
        QFile file(QStringLiteral(":/templates/builtin_templates.json"));
        (void)builtInTemplates(); // loads the resources
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray whole = QJsonDocument::fromJson(file.readAll()).array();
        QJsonArray nine = whole;
        nine.removeLast();
        QJsonArray badId = whole;
        QJsonObject first = badId.first().toObject();
        first.insert(QStringLiteral("id"), QStringLiteral("not-an-id"));
        badId.replace(0, first);
        QJsonArray noSections = whole;
        QJsonObject last = noSections.last().toObject();
        last.remove(QStringLiteral("sections"));
        noSections.replace(9, last);
        QTest::newRow("cut short") << QJsonDocument(whole).toJson().left(500) << "damaged";
        QTest::newRow("nine templates") << QJsonDocument(nine).toJson() << "ten templates";
        QTest::newRow("an id that is no UUID") << QJsonDocument(badId).toJson() << "not a UUID";
        QTest::newRow("no sections") << QJsonDocument(noSections).toJson() << "no sections";
        QTest::newRow("empty") << QByteArray() << "damaged";
    }
    void damagedBuiltInTextsAreRefused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, why);
        const auto parsed = parseBuiltInTemplates(json);
        QVERIFY(!parsed);
        QVERIFY2(parsed.error().message.contains(why), qPrintable(parsed.error().message));
        QFile file(QStringLiteral(":/templates/builtin_templates.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(parseBuiltInTemplates(file.readAll())->size(), 10);
    }

    void emptyFolderListsOnlyBuiltIns()
    {
        TemplateStorage storage(m_dir);
        TemplateListViewModel model(storage, m_scheduler);
        QCOMPARE(model.systemTemplates(), builtInTemplates());
        QVERIFY(model.userTemplates().isEmpty());
        QVERIFY(!model.loadError());
    }

    void unlistableFolderFallsBack()
    {
        const QString blocked = TestServices::scratchDir(QStringLiteral("template-list-blocked")) + "/file";
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        TemplateStorage storage(blocked);
        LogCapture log;
        TemplateListViewModel model(storage, m_scheduler);
        QCOMPARE(names(model.userTemplates()),
                 (QStringList{QStringLiteral("Daily Standup"), QStringLiteral("1:1 Meeting")}));
        for (const auto& value : model.userTemplates())
            QCOMPARE(value.emoji, QStringLiteral("\U0001F9E0"));
        QCOMPARE(model.systemTemplates().size(), 10);
        QVERIFY(model.loadError());
        QVERIFY(log.contains(QStringLiteral("Error loading templates: ")));
    }

    void createUpdateRenameDelete()
    {
        TemplateStorage storage(m_dir);
        TemplateListViewModel model(storage, m_scheduler);
        QStringList created;
        for (const QString& name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            const auto result = model.createTemplate(name, QStringLiteral("e"), QString(), oneSection());
            QVERIFY(result.has_value());
            QVERIFY(QFile::exists(fileOf(*result)));
            m_scheduler.advance(60);
        }
        QCOMPARE(names(model.userTemplates()),
                 (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));

        // Updating the middle one keeps its place but makes it the newest on disk.
        model.setSelectedTemplate(model.templates()[1]);
        QSignalSpy selection(&model, &TemplateListViewModel::selectedTemplateChanged);
        MeetingNoteTemplate middle = model.templates()[1];
        middle.context = QStringLiteral("changed");
        const auto updated = model.updateTemplate(middle);
        QVERIFY(updated.has_value() && updated->has_value());
        QCOMPARE(names(model.userTemplates()),
                 (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
        QCOMPARE(model.selectedTemplate()->context, QStringLiteral("changed"));
        QCOMPARE(selection.count(), 1);
        QVERIFY(model.selectedTemplate()->updatedAt > model.templates()[0].updatedAt);

        TemplateListViewModel reloaded(storage, m_scheduler);
        QCOMPARE(names(reloaded.userTemplates()),
                 (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
        QCOMPARE(reloaded.templates()[0].context, QStringLiteral("changed"));

        // Renaming: a built-in is refused and writes nothing.
        const auto refused = model.renameTemplate(builtInTemplates().first(), QStringLiteral("Mine"));
        QVERIFY(refused.has_value() && !refused->has_value());
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 3);
        QVERIFY(model.renameTemplate(model.templates()[2], QStringLiteral(" A2 ")).has_value());
        QCOMPARE(model.templates()[2].name, QStringLiteral(" A2 "));

        // Deleting by id clears a selection that holds older values of the same template.
        const MeetingNoteTemplate stale = *model.selectedTemplate();
        QVERIFY(model.updateTemplate(stale).has_value());
        const MeetingNoteTemplate other = model.templates()[0];
        QVERIFY(model.deleteTemplate(other).has_value());
        QVERIFY(model.selectedTemplate().has_value());
        QVERIFY(!QFile::exists(fileOf(other)));
        QVERIFY(model.deleteTemplate(stale).has_value());
        QVERIFY(!model.selectedTemplate().has_value());
        QCOMPARE(names(model.userTemplates()), QStringList{QStringLiteral(" A2 ")});
    }

    void updatingAnUnlistedTemplateDoesNothing()
    {
        TemplateStorage storage(m_dir);
        TemplateListViewModel model(storage, m_scheduler);
        model.setSelectedTemplate(builtInTemplates()[3]);
        MeetingNoteTemplate edited = builtInTemplates()[3];
        edited.name = QStringLiteral("Changed");
        const auto result = model.updateTemplate(edited);
        QVERIFY(result.has_value() && !result->has_value());
        QCOMPARE(model.selectedTemplate(), builtInTemplates()[3]);
        QVERIFY(QDir(m_dir).entryList(QDir::Files).isEmpty());
    }

    void failuresLeaveTheListAsStored()
    {
        TemplateStorage storage(m_dir);
        TemplateListViewModel model(storage, m_scheduler);
        LogCapture log;
        const MeetingNoteTemplate kept = *model.createTemplate(QStringLiteral("Kept"), {}, {}, oneSection());

        // Update and rename fail when the file cannot be replaced.
        QVERIFY(QFile::remove(fileOf(kept)));
        blockFile(kept);
        MeetingNoteTemplate edited = kept;
        edited.name = QStringLiteral("Edited");
        const auto updated = model.updateTemplate(edited);
        QVERIFY(!updated.has_value());
        QCOMPARE(updated.error().domain, QStringLiteral("TemplateStorage"));
        QVERIFY(!model.renameTemplate(kept, QStringLiteral("Renamed")).has_value());
        QCOMPARE(names(model.userTemplates()), QStringList{QStringLiteral("Kept")});
        QVERIFY(log.contains(QStringLiteral("Error updating template: ")));
        QVERIFY(log.contains(QStringLiteral("Error updating template name: ")));

        // Delete fails when the path cannot be removed; the template stays listed.
        QFile(fileOf(kept) + QStringLiteral("/inside")).open(QIODevice::WriteOnly);
        QVERIFY(!model.deleteTemplate(kept).has_value());
        QCOMPARE(names(model.userTemplates()), QStringList{QStringLiteral("Kept")});
        QVERIFY(log.contains(QStringLiteral("Error deleting template: ")));

        // Create fails when the folder is gone and cannot be made; nothing is listed.
        QVERIFY(QDir(m_dir).removeRecursively());
        QFile blocker(m_dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!model.createTemplate(QStringLiteral("Lost"), {}, {}, oneSection()).has_value());
        QCOMPARE(names(model.userTemplates()), QStringList{QStringLiteral("Kept")});
        QVERIFY(log.contains(QStringLiteral("Error saving new template: ")));
    }

    void modelsLoadOnceEach()
    {
        TemplateStorage storage(m_dir);
        TemplateListViewModel first(storage, m_scheduler);
        TemplateListViewModel second(storage, m_scheduler);
        QVERIFY(first.createTemplate(QStringLiteral("New"), {}, {}, oneSection()).has_value());
        QVERIFY(second.userTemplates().isEmpty());
    }

    // A copy of a template file made beside it (a file manager's) is listed under an id of its own. Each
    // screen lists the one store with a model of its own (the Templates screen, the meeting page, made again
    // when Meeting Notes is shown): each knows it by the same id, made from its name without a write to it;
    // an edit or a delete made in one, after the other has loaded, reaches the copy's file, and the next
    // start lists it as it was left.
    void aCopiedTemplateKeepsItsIdForEveryList_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("edited") << false;
        QTest::newRow("deleted") << true;
    }
    void aCopiedTemplateKeepsItsIdForEveryList()
    {
        QFETCH(bool, deleted);
        TemplateStorage storage(m_dir);
        TemplateListViewModel screen(storage, m_scheduler);
        const MeetingNoteTemplate original =
            *screen.createTemplate(QStringLiteral("Standup"), {}, {}, oneSection());
        const QString copy = m_dir + QStringLiteral("/Standup copy.md");
        QVERIFY(QFile::copy(fileOf(original), copy));

        screen.loadTemplates();
        TemplateListViewModel meetingPage(storage, m_scheduler);
        QCOMPARE(ids(meetingPage.userTemplates()), ids(screen.userTemplates()));
        TemplateStorage nextStart(m_dir);
        QCOMPARE(ids(*nextStart.loadTemplates()), ids(screen.userTemplates()));
        TemplateListViewModel laterPage(storage, m_scheduler);

        const auto copied =
            std::find_if(screen.templates().cbegin(), screen.templates().cend(),
                         [&](const MeetingNoteTemplate& value) { return value.id != original.id; });
        QVERIFY(copied != screen.templates().cend());
        // Its id is made from its name: listing it, by every list, wrote nothing into it.
        QFile copyFile(copy);
        QFile originalFile(fileOf(original));
        QVERIFY(copyFile.open(QIODevice::ReadOnly) && originalFile.open(QIODevice::ReadOnly));
        QCOMPARE(copyFile.readAll(), originalFile.readAll());
        copyFile.close();
        MeetingNoteTemplate edited = *copied;
        edited.name = QStringLiteral("Standup, edited");
        if (deleted)
            QVERIFY(screen.deleteTemplate(edited).has_value());
        else
            QVERIFY(screen.updateTemplate(edited).has_value());
        QVERIFY(!QFile::exists(copy));

        TemplateStorage afterwards(m_dir);
        QStringList listed = names(*afterwards.loadTemplates());
        listed.sort();
        QCOMPARE(listed, deleted
                             ? QStringList{QStringLiteral("Standup")}
                             : (QStringList{QStringLiteral("Standup"), QStringLiteral("Standup, edited")}));
    }

    // The selected template is edited from the values shown; when the list reads the files again meanwhile
    // (another template's delete was refused), a file another program changed since is still not written
    // over by that edit: both versions are kept.
    void anEditOfTheShownValuesNeverWritesOverANewerFileListedSince()
    {
        QVERIFY(QDir().mkpath(m_dir));
        TemplateStorage storage(m_dir);
        TemplateListViewModel screen(storage, m_scheduler);
        const auto shown = screen.createTemplate(QStringLiteral("Shown"), QStringLiteral("x"),
                                                 QStringLiteral("c"), oneSection());
        const auto other = screen.createTemplate(QStringLiteral("Other"), QStringLiteral("x"),
                                                 QStringLiteral("c"), oneSection());
        QVERIFY(shown && other);
        screen.loadTemplates();
        screen.setSelectedTemplate(*shown);
        const MeetingNoteTemplate edited = [&] {
            MeetingNoteTemplate value = *screen.selectedTemplate();
            value.context = QStringLiteral("typed here");
            return value;
        }();
        QByteArray theirs;
        for (const MeetingNoteTemplate& value : {*shown, *other}) {
            QFile file(fileOf(value));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll() + "\n# added in another editor\n";
            file.close();
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            if (value.id == shown->id)
                theirs = bytes;
        }
        QVERIFY(!screen.deleteTemplate(*other));

        const auto updated = screen.updateTemplate(edited);
        QVERIFY(!updated);
        QVERIFY(TemplateListViewModel::isKeptAsNewTemplate(updated.error()));
        QFile file(fileOf(*shown));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), theirs);
        QCOMPARE(screen.selectedTemplate()->context, QStringLiteral("typed here"));
        QVERIFY(screen.selectedTemplate()->id != shown->id);
    }

    // A template file another program changed after a list read it is not written over by that list's save,
    // nor removed by its delete, also when another list read the newer file meanwhile. A delete removes
    // nothing, says so, and the list and its selection take the newer file, which a second delete then
    // removes. A save keeps both: the edit is stored as a new template beside the newer file, and the list
    // selects it; one message names both.
    void aTemplateChangedByAnotherProgramIsNeverWrittenOver_data()
    {
        QTest::addColumn<bool>("otherListLoads");
        QTest::addColumn<bool>("deleting");
        QTest::newRow("one list") << false << false;
        QTest::newRow("another list read the newer file") << true << false;
        QTest::newRow("deleted, one list") << false << true;
        QTest::newRow("deleted, another list read the newer file") << true << true;
    }
    void aTemplateChangedByAnotherProgramIsNeverWrittenOver()
    {
        QFETCH(bool, otherListLoads);
        QFETCH(bool, deleting);
        QVERIFY(QDir().mkpath(m_dir));
        const QByteArray handMade("---\nid: ACACACAC-0000-0000-0000-000000000001\nname: Retro\nemoji: x\n"
                                  "createdAt: 2025-01-01T00:00:00Z\nupdatedAt: 2025-01-01T00:00:00Z\n---\n"
                                  "context: c\nsections:\n  - title: Good\n    description: went well");
        const QString path = m_dir + QStringLiteral("/retro.md");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(handMade) == handMade.size());
        file.close();
        TemplateStorage storage(m_dir);
        TemplateListViewModel screen(storage, m_scheduler);
        QCOMPARE(names(screen.userTemplates()), QStringList{QStringLiteral("Retro")});
        screen.setSelectedTemplate(screen.userTemplates().first());

        const QByteArray theirs = QByteArray(handMade).replace("name: Retro", "name: Retrospective");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(theirs) == theirs.size());
        file.close();
        std::unique_ptr<TemplateListViewModel> meetingPage;
        if (otherListLoads)
            meetingPage = std::make_unique<TemplateListViewModel>(storage, m_scheduler);

        MeetingNoteTemplate edited = screen.userTemplates().first();
        edited.sections.append(TemplateSection::make(QStringLiteral("Better"), QStringLiteral("next time")));
        if (deleting) {
            const auto deleted = screen.deleteTemplate(edited);
            QVERIFY(!deleted.has_value());
            QCOMPARE(deleted.error().message, TemplateListViewModel::changedOnDiskDeleteMessage());
        } else {
            const auto updated = screen.updateTemplate(edited);
            QVERIFY(!updated.has_value());
            QVERIFY(TemplateListViewModel::isKeptAsNewTemplate(updated.error()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), theirs);
            file.close();
            const QString keptName =
                TemplateListViewModel::keptName(QStringLiteral("Retro"), m_scheduler.now());
            QVERIFY(keptName.startsWith(QStringLiteral("Retro (edited in Talvo) ")));
            QCOMPARE(updated.error().message, TemplateListViewModel::keptAsNewTemplateMessage(
                                                  QStringLiteral("Retrospective"), keptName));
            QCOMPARE(names(screen.userTemplates()), (QStringList{keptName, QStringLiteral("Retrospective")}));
            QCOMPARE(screen.selectedTemplate()->name, keptName);
            QCOMPARE(sectionTexts(screen.selectedTemplate()->sections), sectionTexts(edited.sections));
            QCOMPARE(screen.selectedTemplate()->context, edited.context);
            TemplateListViewModel afterRestart(storage, m_scheduler);
            QCOMPARE(names(afterRestart.userTemplates()), names(screen.userTemplates()));
            QCOMPARE(afterRestart.userTemplates().first().sections.size(), 2);
            return;
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), theirs);
        file.close();
        QCOMPARE(names(screen.userTemplates()), QStringList{QStringLiteral("Retrospective")});
        QCOMPARE(screen.selectedTemplate()->name, QStringLiteral("Retrospective"));
        QCOMPARE(screen.selectedTemplate()->sections.size(), 1);
        if (deleting) {
            QVERIFY(screen.deleteTemplate(*screen.selectedTemplate()).has_value());
            QVERIFY(!QFile::exists(path));
            QVERIFY(screen.userTemplates().isEmpty());
            QVERIFY(!screen.selectedTemplate().has_value());
        }
    }

    // A template saved in this run whose file then holds an earlier save of Talvo's (a sync tool's late echo)
    // or another program's change: left, opened again after it was left, or still shown at quit (its page
    // goes), it follows one rule. Over the echo the newest save stays what the list holds (and leaving or
    // quitting writes it again); the next save writes every edit. Another program's change is taken whole,
    // with no copy, and its file is not written.
    void aTemplateLeftOrOpenedAgainFollowsTheOneRule_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QString>("road");
        for (const bool echo : {true, false})
            for (const char* road : {"left", "opened again", "quit while shown", "quit after leaving"})
                QTest::addRow("%s, %s", echo ? "an earlier save put back" : "another program's change", road)
                    << echo << QString::fromLatin1(road);
    }
    void aTemplateLeftOrOpenedAgainFollowsTheOneRule()
    {
        QFETCH(bool, echo);
        QFETCH(QString, road);
        const bool openedAgain = road == QLatin1String("opened again");
        const bool quits = road.startsWith(QLatin1String("quit"));
        QVERIFY(QDir().mkpath(m_dir));
        TwoTemplates list(m_dir, m_scheduler);
        QVERIFY(list.made());
        auto& screen = list.screen;
        QVERIFY(list.saveContext(QStringLiteral("wordone")));
        const QByteArray first = list.readFile();
        QVERIFY(list.saveContext(QStringLiteral("wordone wordtwo")));
        const QByteArray second = list.readFile();
        const QByteArray theirs = QByteArray(second).replace("name: Retro", "name: Their retro");
        QVERIFY(theirs != second);

        if (openedAgain || road == QLatin1String("quit after leaving"))
            screen->setSelectedTemplate(*list.other);
        QVERIFY(list.writeFile(echo ? first : theirs));
        if (quits) {
            screen.reset();
            QCOMPARE(list.readFile(), echo ? second : theirs);
            QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 2);
            return;
        }
        screen->setSelectedTemplate(openedAgain ? screen->userTemplates().last() : *list.other);
        if (openedAgain) {
            QCOMPARE(screen->selectedTemplate()->id, list.created->id);
            QCOMPARE(screen->selectedTemplate()->context, QStringLiteral("wordone wordtwo"));
            QCOMPARE(screen->selectedTemplate()->name,
                     echo ? QStringLiteral("Retro") : QStringLiteral("Their retro"));
            QVERIFY(list.saveContext(QStringLiteral("wordone wordtwo wordthree")));
            const QByteArray now = list.readFile();
            QVERIFY2(now.contains("wordone wordtwo wordthree"), now.constData());
            QVERIFY2(now.contains(echo ? "name: Retro\n" : "name: Their retro\n"), now.constData());
        } else if (echo) {
            QCOMPARE(list.readFile(), second);
        } else {
            QCOMPARE(list.readFile(), theirs);
            QCOMPARE(screen->userTemplates().last().name, QStringLiteral("Their retro"));
        }
        QCOMPARE(screen->userTemplates().size(), 2);
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 2);
    }

    // After both versions of a template were kept, its file is the other program's: when that program puts
    // an earlier save of this run back, the template opened again shows that file, and neither leaving it
    // nor the quit writes to it.
    void aKeptConflictLeavesTheOtherProgramsFileToIt_data()
    {
        QTest::addColumn<bool>("quits");
        QTest::newRow("opened again and left") << false;
        QTest::newRow("at quit") << true;
    }
    void aKeptConflictLeavesTheOtherProgramsFileToIt()
    {
        QFETCH(bool, quits);
        QVERIFY(QDir().mkpath(m_dir));
        TwoTemplates list(m_dir, m_scheduler);
        QVERIFY(list.made());
        auto& screen = list.screen;
        QVERIFY(list.saveContext(QStringLiteral("wordone")));
        const QByteArray saved = list.readFile();
        const QByteArray theirs = QByteArray(saved).replace("name: Retro", "name: Their retro");
        QVERIFY(list.writeFile(theirs));
        const auto updated = list.saveContext(QStringLiteral("wordone wordtwo"));
        QVERIFY(!updated && TemplateListViewModel::isKeptAsNewTemplate(updated.error()));
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 3);

        QVERIFY(list.writeFile(saved));
        if (quits) {
            screen.reset();
        } else {
            for (const MeetingNoteTemplate& listed : screen->userTemplates())
                if (listed.id == list.created->id)
                    screen->setSelectedTemplate(listed);
            QCOMPARE(screen->selectedTemplate()->id, list.created->id);
            QCOMPARE(screen->selectedTemplate()->name, QStringLiteral("Retro"));
            screen->setSelectedTemplate(*list.other);
        }
        QCOMPARE(list.readFile(), saved);
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 3);
    }

    // A list's model made where a model that is gone lived (the same address) knows nothing of what that
    // one wrote: an earlier save of the gone model's, put back by its owner, is another program's bytes to
    // this one and is shown when the template is opened, never written over.
    void aModelMadeWhereAGoneOneLivedTakesNoneOfItsWritesForItsOwn()
    {
        QVERIFY(QDir().mkpath(m_dir));
        TemplateStorage storage(m_dir);
        alignas(TemplateListViewModel) std::byte place[sizeof(TemplateListViewModel)];
        auto* gone = new (place) TemplateListViewModel(storage, m_scheduler);
        const auto created = gone->createTemplate(QStringLiteral("Retro"), QStringLiteral("x"),
                                                  QStringLiteral("put back"), oneSection());
        QVERIFY(created);
        QFile file(fileOf(*created));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray first = file.readAll();
        file.close();
        MeetingNoteTemplate edited = *created;
        edited.context = QStringLiteral("newest");
        QVERIFY(gone->updateTemplate(edited));
        gone->~TemplateListViewModel();

        auto* screen = new (place) TemplateListViewModel(storage, m_scheduler);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(first), first.size());
        file.close();
        screen->setSelectedTemplate(screen->userTemplates().first());
        QCOMPARE(screen->selectedTemplate()->context, QStringLiteral("put back"));
        screen->~TemplateListViewModel();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), first);
    }

    // A template renamed from the list after another program changed it (it was shown, then left) is
    // renamed as that file holds it: no copy, their sections kept.
    void aTemplateRenamedFromTheListTakesTheChangeFirst()
    {
        QVERIFY(QDir().mkpath(m_dir));
        TemplateStorage storage(m_dir);
        TemplateListViewModel screen(storage, m_scheduler);
        const auto created = screen.createTemplate(QStringLiteral("Retro"), QStringLiteral("x"),
                                                   QStringLiteral("c"), oneSection());
        const auto other = screen.createTemplate(QStringLiteral("Other"), QStringLiteral("x"),
                                                 QStringLiteral("c"), oneSection());
        QVERIFY(created && other);
        screen.setSelectedTemplate(*created);
        screen.setSelectedTemplate(*other);
        QFile file(fileOf(*created));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray theirs = file.readAll() + "\n  - title: Their section\n    description: theirs";
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(theirs);
        file.close();

        const auto renamed = screen.renameTemplate(*created, QStringLiteral("Renamed"));
        QVERIFY2(renamed, qPrintable(renamed ? QString() : renamed.error().message));
        QCOMPARE(QDir(m_dir).entryList(QDir::Files).size(), 2);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        QVERIFY2(now.contains("name: Renamed") && now.contains("Their section"), now.constData());
    }
};

QTEST_GUILESS_MAIN(TemplateListTest)
#include "tst_template_list.moc"
