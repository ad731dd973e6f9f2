#include "DiskModel.h"
#include "TestServices.h"
#include "scheduler/ManualScheduler.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"

#include <QtTest>

#include <memory>

// The template store driven as a person and another program would, one step at a time, against what must
// stay on disk (see DiskModel.h). Steps are written "kind pick variant", separated by ";".
//
// The person: list, open <template>, edit <variant> (the context, a new section, a section's description,
// the last section removed; each saved as the page's Save does), rename, delete <template>, create, quit,
// start. Another program: write <variant> (a new hand-made file: CRLF, a byte-order mark, comments and keys
// of its own), change <file> <variant> (adds a comment, a key or a section of its own, or turns the file to
// CRLF), mix <file> (adds a comment with the other line end), remove <file>, chmod <file>, tag <file> (a file
// manager's tag), link <file> (a link to it in the folder).
namespace {

using DiskModel::Step;

const QStringList kinds{QStringLiteral("list"),   QStringLiteral("open"),   QStringLiteral("edit"),
                        QStringLiteral("edit"),   QStringLiteral("rename"), QStringLiteral("delete"),
                        QStringLiteral("create"), QStringLiteral("quit"),   QStringLiteral("start"),
                        QStringLiteral("write"),  QStringLiteral("change"), QStringLiteral("change"),
                        QStringLiteral("remove"), QStringLiteral("chmod"),  QStringLiteral("mix"),
                        QStringLiteral("tag"),    QStringLiteral("link")};

class Run
{
public:
    Run()
        : m_root(TestServices::scratchDir(QStringLiteral("template-store-model")))
        , m_dir(m_root + QStringLiteral("/Templates"))
        , disk(m_root, m_dir)
    {
        QFile beside(m_root + QStringLiteral("/Templates.md"));
        if (beside.open(QIODevice::WriteOnly))
            beside.write("beside the folder");
        beside.close();
        disk.keepWhatIsOutside();
        // A hand-made template with mixed line ends, a file manager's tag and a link to it.
        disk.writeTheirs(QStringLiteral("hand.md"),
                         "---\r\nid: 6A1F3C2E-0000-4000-8000-000000000001\nname: Hand\r\n# theirs90001\r\n"
                         "createdAt: 2025-01-01T00:00:00Z\nupdatedAt: 2025-01-01T00:00:00Z\r\n---\n"
                         "# theirs90002\ncontext: by hand\r\nsections:\n  - title: One\r\n"
                         "    description: first\n  # theirs90003\r\n# theirs90004\n");
        disk.tagTheirs(QStringLiteral("hand.md"));
        disk.linkTheirs(QStringLiteral("hand.md"));
        start();
    }

    QString run(const QList<Step>& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            perform(steps[i]);
            if (!m_broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i].kind, m_broken);
            if (const QString broken = disk.check(true); !broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i].kind, broken);
        }
        quit();
        if (const QString broken = disk.check(true); !broken.isEmpty())
            return QStringLiteral("after the last quit: ") + broken;
        return {};
    }

private:
    // The file the template was last read from or written to, as far as the folder tells.
    QByteArray bytesOf(const MeetingNoteTemplate& value) const
    {
        QByteArray bytes;
        for (const QString& name : disk.files())
            if (disk.read(name).contains(value.idText().toUtf8()))
                bytes += disk.read(name);
        return bytes;
    }

    void start()
    {
        m_storage = std::make_unique<TemplateStorage>(m_dir);
        m_model = std::make_unique<TemplateListViewModel>(*m_storage, m_scheduler);
        readTheList();
    }
    void quit()
    {
        m_open.reset();
        m_model.reset();
        m_storage.reset();
        m_read.clear();
    }
    // The files of the template's id as they are now.
    QList<QByteArray> filesOf(const QUuid& id) const
    {
        QList<QByteArray> files;
        for (const QString& name : disk.files())
            if (const QByteArray bytes = disk.read(name);
                bytes.contains(MeetingNoteTemplate::idText(id).toUtf8()))
                files << bytes;
        return files;
    }
    // The list was read: what each template shows came from its files as they are now.
    void readTheList()
    {
        m_read.clear();
        for (const MeetingNoteTemplate& value : m_model->userTemplates())
            m_read.insert(value.id, filesOf(value.id));
    }
    // The person changes or deletes what the page shows: the bytes it was read from.
    void actOn(const MeetingNoteTemplate& value)
    {
        for (const QByteArray& bytes : m_read.value(value.id))
            disk.actOn(bytes);
    }
    void saved(const Result<std::optional<MeetingNoteTemplate>>& result, const QString& word)
    {
        if (result && result->has_value()) {
            m_open = **result;
            // The page goes on with what it stored.
            m_read.insert(m_open->id, filesOf(m_open->id));
        } else if (!result && TemplateListViewModel::isKeptAsNewTemplate(result.error())) {
            // The list was read again: the page shows the version kept beside the other program's file.
            m_open = m_model->selectedTemplate();
            readTheList();
        } else {
            // The page keeps the edit and says why it was not stored.
            return;
        }
        if (!word.isEmpty())
            disk.owe(word);
    }

    void perform(const Step& step)
    {
        const QString& kind = step.kind;
        m_scheduler.advance(61);
        const bool theirs = kind == u"write" || kind == u"change" || kind == u"remove" || kind == u"chmod" ||
                            kind == u"mix" || kind == u"tag" || kind == u"link";
        if (!m_model && kind != u"start" && !theirs)
            return;
        const QList<MeetingNoteTemplate> listed =
            m_model ? m_model->userTemplates() : QList<MeetingNoteTemplate>();
        if (kind == u"list") {
            // The list read again, as a page shown anew shows it: the open template too.
            m_model->loadTemplates();
            readTheList();
            if (m_open) {
                const QList<MeetingNoteTemplate> now = m_model->userTemplates();
                const auto found =
                    std::find_if(now.cbegin(), now.cend(),
                                 [&](const MeetingNoteTemplate& value) { return value.id == m_open->id; });
                m_open = found == now.cend() ? std::nullopt : std::optional(*found);
            }
        } else if (kind == u"open") {
            if (listed.isEmpty())
                return;
            // The page shows the template as opening it read it; the one shown already stays as it is.
            const MeetingNoteTemplate chosen = listed[step.pick % listed.size()];
            const bool shownAlready =
                m_model->selectedTemplate() && m_model->selectedTemplate()->id == chosen.id;
            m_model->setSelectedTemplate(chosen);
            m_open = m_model->selectedTemplate();
            if (!m_open || shownAlready)
                return;
            m_read.insert(m_open->id, filesOf(m_open->id));
            // What it shows is what its file holds now.
            const QString own = m_dir + u'/' + TemplateStorage::fileName(m_open->id);
            if (QFileInfo(own).isFile() && !QFileInfo(own).isSymLink())
                if (const auto file = TemplateStorage::parseTemplateFile(own);
                    file &&
                    (file->name != m_open->name || file->context != m_open->context ||
                     file->sections.size() != m_open->sections.size()) &&
                    m_broken.isEmpty())
                    m_broken = QStringLiteral("the template %1 opened shows an older version than its file")
                                   .arg(m_open->name);
        } else if (kind == u"edit" && m_open) {
            actOn(*m_open);
            const QString word = QStringLiteral("typed%1").arg(disk.next());
            MeetingNoteTemplate changed = *m_open;
            switch (step.variant % 4) {
            case 0:
                changed.context += u' ' + word;
                break;
            case 1:
                changed.sections.append(TemplateSection::make(word, QStringLiteral("new")));
                break;
            case 2:
                if (changed.sections.isEmpty())
                    changed.sections.append(TemplateSection::make(QStringLiteral("First")));
                changed.sections.first().description += u' ' + word;
                break;
            default:
                if (!changed.sections.isEmpty()) {
                    // What the removed section held leaves with it: its texts and the keys of its item.
                    const TemplateSection removed = changed.sections.takeLast();
                    QByteArray held;
                    for (const char* end : {"", "\n", "\r\n"})
                        held += (removed.title + QLatin1String(end) + u' ' + removed.description +
                                 QLatin1String(end) + u' ')
                                    .toUtf8();
                    if (removed.title == u"One")
                        for (const QByteArray& fileLine : bytesOf(*m_open).split('\n'))
                            if (fileLine.startsWith("    extra: "))
                                held += ' ' + fileLine + '\n';
                    disk.forgetWhatLeft(held, {});
                }
                changed.context += u' ' + word;
            }
            saved(m_model->updateTemplate(changed), word);
        } else if (kind == u"rename" && m_open) {
            // A rename is no edit: the template is taken as its files are now, then saved with the new name.
            actOn(*m_open);
            m_read.insert(m_open->id, filesOf(m_open->id));
            actOn(*m_open);
            const QString word = QStringLiteral("named%1").arg(disk.next());
            // The name the person replaces leaves the file, another program's name in it too.
            QByteArray oldName = m_open->name.toUtf8();
            const QString own = m_dir + u'/' + TemplateStorage::fileName(m_open->id);
            if (QFileInfo(own).isFile() && !QFileInfo(own).isSymLink())
                if (const auto file = TemplateStorage::parseTemplateFile(own))
                    oldName += '\n' + file->name.toUtf8();
            const auto renamed = m_model->renameTemplate(*m_open, word);
            if (renamed && renamed->has_value())
                disk.forgetWhatLeft(oldName, {});
            saved(renamed, word);
        } else if (kind == u"delete") {
            if (listed.isEmpty())
                return;
            const MeetingNoteTemplate value = m_open ? *m_open : listed[step.pick % listed.size()];
            actOn(value);
            const QByteArray before = bytesOf(value);
            const Result<void> deleted = m_model->deleteTemplate(value);
            if (deleted) {
                disk.forgetWhatLeft(before, {});
                disk.forgetTagsThatLeft();
                disk.forgetLinksThatLeft();
                m_open.reset();
            } else if (TemplateListViewModel::isChangedOnDisk(deleted.error())) {
                // The refused delete read the list again; the page shows the newer file it found.
                readTheList();
                if (m_open && m_model->selectedTemplate() && m_model->selectedTemplate()->id == m_open->id)
                    m_open = m_model->selectedTemplate();
            }
        } else if (kind == u"create") {
            const QString word = QStringLiteral("created%1").arg(disk.next());
            const auto created = m_model->createTemplate(word, QStringLiteral("x"), QStringLiteral("c"),
                                                         {TemplateSection::make(QStringLiteral("A"))});
            if (created) {
                m_open = *created;
                m_read.insert(created->id, filesOf(created->id));
                m_model->setSelectedTemplate(*created);
                disk.owe(word);
            }
        } else if (kind == u"quit") {
            quit();
        } else if (kind == u"start") {
            quit();
            start();
        } else if (theirs) {
            performTheirs(step);
        }
    }
    void performTheirs(const Step& step)
    {
        const QString& kind = step.kind;
        const QByteArray line = "theirs" + QByteArray::number(disk.next());
        if (kind == u"write") {
            const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
            QByteArray bytes = "---\nid: " + id + "\nname: Hand " + line + "\n# " + line +
                               " in the front matter\nowner: Ann\ncreatedAt: 2025-01-01T00:00:00Z\n"
                               "updatedAt: 2025-01-01T00:00:00Z\n---\ncontext: by hand\nsections:\n"
                               "  # " +
                               line +
                               " inside\n  - title: One\n    description: first\n"
                               "    extra: " +
                               line +
                               "\n  - note: untitled\n"
                               "# " +
                               line + " after\n";
            if (step.variant % 3 == 1)
                bytes.replace("\n", "\r\n");
            else if (step.variant % 3 == 2)
                bytes.prepend("\xEF\xBB\xBF");
            const QString name = step.variant == 3
                                     ? QStringLiteral("hand %1.md").arg(line.mid(6))
                                     : TemplateStorage::fileName(QUuid::fromString(QString::fromUtf8(id)));
            disk.writeTheirs(name, bytes);
            return;
        }
        const QString name = disk.fileAt(step.pick);
        if (name.isEmpty())
            return;
        if (kind == u"remove") {
            disk.removeTheirs(name);
            return;
        }
        // What another program writes, changes or tags is the file itself, not a link to it.
        if (disk.isLink(name))
            return;
        const QByteArray before = disk.read(name);
        if (kind == u"change" || kind == u"mix") {
            QByteArray bytes = before;
            const QByteArray lineBreak = bytes.contains("\r\n") ? "\r\n" : "\n";
            switch (kind == u"mix" ? 4 : step.variant % 4) {
            case 0:
                if (!bytes.endsWith(lineBreak))
                    bytes += lineBreak;
                bytes += "# " + line + lineBreak;
                break;
            case 1:
                bytes.replace("\r\n", "\n").replace("\n", "\r\n");
                bytes += "\r\n# " + line + "\r\n";
                break;
            case 2:
                bytes.replace("\n---", QByteArray("\nauthor: " + line + lineBreak.left(lineBreak.size() - 1) +
                                                  "\n---"));
                break;
            case 3:
                if (!bytes.endsWith(lineBreak))
                    bytes += lineBreak;
                bytes += "  - title: " + line + lineBreak + "    description: theirs" + lineBreak;
                break;
            default:
                bytes = disk.mixedEnds(bytes, "# " + line);
            }
            disk.forgetWhatLeft(before, bytes);
            disk.writeTheirs(name, bytes);
        } else if (kind == u"chmod") {
            disk.chmodTheirs(name);
        } else if (kind == u"tag") {
            disk.tagTheirs(name);
        } else if (kind == u"link") {
            disk.linkTheirs(name);
        }
    }

    QString m_root;
    QString m_dir;
    DiskModel::Folder disk;
    ManualScheduler m_scheduler;
    std::unique_ptr<TemplateStorage> m_storage;
    std::unique_ptr<TemplateListViewModel> m_model;
    std::optional<MeetingNoteTemplate> m_open;
    // Per template, the bytes of its files as the list (or the page's last save) read them: all the person
    // acts on.
    QHash<QUuid, QList<QByteArray>> m_read;
    QString m_broken;
};

} // namespace

class TestTemplateStoreProperty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyonesBytesAndWordsAreKept()
    {
        const auto property = [] {
            const QList<Step> steps = DiskModel::drawSteps(kinds);
            Run run;
            const QString broken = run.run(steps);
            RC_LOG() << DiskModel::showSteps(steps).toStdString() << "\n";
            RC_ASSERT(broken.toStdString() == std::string());
        };
        TALVO_CHECK_PROPERTY("template store", 100, property);
    }

    // Sequences the property above found, kept as they were shrunk, and the road of a file another program
    // changed while the template was open.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        // Found once the model judged from the steps alone which bytes the page showed, before its mend: a
        // template changed by another program between the listing and its opening.
        QTest::newRow("opened after another program changed it")
            << QStringLiteral("create 0 0; start 0 0; change 2 3; open 0 0");
        // What a store without its disk check would do, found by the model once it excused only the bytes
        // the list or the page read: another program's change deleted, or edited over.
        QTest::newRow("deleted after another program changed it") << QStringLiteral("change 0 0; delete 0 0");
        QTest::newRow("edited after another program changed it")
            << QStringLiteral("open 0 0; change 0 0; edit 0 0");
        QTest::newRow("their comment after the sections")
            << QStringLiteral("create 0 0; change 0 0; list 0 0; edit 0 0");
        QTest::newRow("edited twice after their change")
            << QStringLiteral("create 0 0; change 0 3; edit 0 0; edit 0 0");
        QTest::newRow("edited while their change waited")
            << QStringLiteral("write 0 1; list 0 0; open 0 0; change 0 0; edit 0 0");
        // Found once tags, links and mixed line ends were in the folder, before the tags and links were kept.
        QTest::newRow("a tagged, linked file with mixed line ends edited")
            << QStringLiteral("open 0 0; edit 0 0");
        // A mistake of the model, kept: the line a removed section of theirs took with it.
        QTest::newRow("their section removed here")
            << QStringLiteral("change 0 3; create 0 0; list 0 0; open 1 0; edit 0 3");
    }
    void sequencesFoundBefore()
    {
        QFETCH(QString, steps);
        Run run;
        const QString broken = run.run(DiskModel::parseSteps(steps));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

QTEST_GUILESS_MAIN(TestTemplateStoreProperty)
#include "tst_template_store_property.moc"
