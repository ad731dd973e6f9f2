// The template store through the walk every store of item files takes (ItemStoreWalk.h): the list's model
// and its store as the template page drives them (a template chosen from the list, its context typed into,
// saved with the page's Save, left for another), beside another program writing the templates' files.
#include "ItemStoreWalk.h"
#include "TestServices.h"
#include "scheduler/ManualScheduler.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"

#include <QtTest>

#include <memory>

namespace {

const QString kMark = QStringLiteral(" (edited in Talvo) ");

class TemplateStore : public ItemStoreWalk::Store
{
public:
    TemplateStore()
        : m_dir(TestServices::scratchDir(QStringLiteral("template-walk")) + QStringLiteral("/Templates"))
    {}

    QString folder() const override { return m_dir; }
    QList<std::pair<QString, QByteArray>> firstFiles() const override
    {
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        const MeetingNoteTemplate standup{
            false,
            QUuid(QStringLiteral("{6A1F3C2E-0000-4000-8000-000000000001}")),
            QStringLiteral("Standup"),
            QStringLiteral("x"),
            QStringLiteral("Daily theirs1"),
            {TemplateSection::make(QStringLiteral("Done"), QStringLiteral("all"))},
            date,
            date};
        MeetingNoteTemplate retro = standup;
        retro.id = QUuid(QStringLiteral("{6A1F3C2E-0000-4000-8000-000000000002}"));
        retro.name = QStringLiteral("Retro");
        retro.context = QStringLiteral("Weekly theirs2");
        // One as Talvo wrote it in an earlier run, one an editor saved with a final line break.
        return {
            {TemplateStorage::fileName(standup.id), TemplateStorage::serializeTemplate(standup).toUtf8()},
            {TemplateStorage::fileName(retro.id), TemplateStorage::serializeTemplate(retro).toUtf8() + '\n'}};
    }

    void start() override
    {
        m_storage = std::make_unique<TemplateStorage>(m_dir);
        m_model = std::make_unique<TemplateListViewModel>(*m_storage, m_scheduler);
        // The page's edit, held until Save.
        m_model->setEditsHeldBy([this](const QUuid& id) { return m_edit && m_edit->id == id; });
    }
    void quit() override
    {
        // The page's edit is saved as the person leaves.
        saveEdit();
        m_model.reset();
        m_storage.reset();
    }
    void list() override { m_model->loadTemplates(); }
    void open(const QString& file) override
    {
        m_scheduler.advance(61);
        for (const MeetingNoteTemplate& value : m_model->userTemplates())
            if (TemplateStorage::fileName(value.id) == file)
                m_model->setSelectedTemplate(value);
    }
    void type(const QString&, const QString& word) override
    {
        // The page's context field holds the edit until Save.
        if (!m_edit)
            m_edit = m_model->selectedTemplate();
        if (m_edit)
            m_edit->context += u' ' + word;
    }
    void save(const QString&) override { saveEdit(); }
    void rename(const QString& file, const QString& title) override
    {
        m_scheduler.advance(61);
        for (const MeetingNoteTemplate& value : m_model->userTemplates())
            if (TemplateStorage::fileName(value.id) == file) {
                (void)m_model->renameTemplate(value, title);
                return;
            }
    }
    void leave(const QString&) override
    {
        saveEdit();
        m_model->setSelectedTemplate(std::nullopt);
    }

    QString textOf(const QByteArray& bytes) const override
    {
        const auto parsed = TemplateStorage::parseTemplateText(QString::fromUtf8(bytes));
        return parsed ? parsed->context : QString();
    }
    QByteArray withTheirLine(const QByteArray& bytes, const QByteArray& line) const override
    {
        // At the end of the context.
        QByteArray changed = bytes;
        const qsizetype at = changed.indexOf("\ncontext: ");
        if (at < 0)
            return changed + "\n# " + line;
        qsizetype end = changed.indexOf('\n', at + 1);
        if (end < 0)
            end = changed.size();
        if (end > 0 && changed[end - 1] == '\r')
            --end;
        return changed.insert(end, ' ' + line);
    }
    QString familyOf(const QString&, const QByteArray& bytes) const override
    {
        const auto parsed = TemplateStorage::parseTemplateText(QString::fromUtf8(bytes));
        return parsed ? parsed->name.section(kMark, 0, 0) : QString();
    }
    bool isKeptCopy(const QString&, const QByteArray& bytes) const override
    {
        const auto parsed = TemplateStorage::parseTemplateText(QString::fromUtf8(bytes));
        return parsed && parsed->name.contains(kMark);
    }

    // The list holds each template as its last load read it.
    Gone goneBeforeOpening() const override { return Gone::asLastListed; }
    bool listsAgainOnKeepingBoth() const override { return true; }
    bool listingTakesTheirs() const override { return true; }

private:
    void saveEdit()
    {
        if (!m_edit)
            return;
        m_scheduler.advance(61);
        // A save that found another program's change keeps the edit as a new template, which the page
        // shows from then on.
        (void)m_model->updateTemplate(*std::exchange(m_edit, std::nullopt));
    }

    QString m_dir;
    ManualScheduler m_scheduler;
    std::unique_ptr<TemplateStorage> m_storage;
    std::unique_ptr<TemplateListViewModel> m_model;
    std::optional<MeetingNoteTemplate> m_edit;
};

} // namespace

class TemplateWalkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWordAndEveryByteOfTheirsIsKept()
    {
        ItemStoreWalk::checkRandomWalks<TemplateStore>("template walk", 100);
    }

    // Sequences the walk found, kept as they were shrunk, and the roads every store is held to.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("saved, changed elsewhere, left: no copy")
            << QStringLiteral("type 0 0; save 0 0; change 0 0; leave 0 0; quit 0 0");
        QTest::newRow("a kept conflict, changed again, quit: their file untouched")
            << QStringLiteral("type 0 0; save 0 0; change 0 0; type 0 0; save 0 0; change 0 0; quit 0 0; "
                              "start 0 0");
        QTest::newRow("saved twice, the first put back, opened again and saved")
            << QStringLiteral("type 0 0; save 0 0; type 0 0; save 0 0; leave 0 0; echo 0 0; open 0 0; "
                              "type 0 0; save 0 0");
        // Found by the walk before its mend: the page's Save found the template missing from the list read
        // again after another program removed its file, and kept the edit nowhere.
        QTest::newRow("saved after a listing found its file removed")
            << QStringLiteral("type 0 0; delete 0 0; list 0 0; open 3 0");
        QTest::newRow("the version first listed put back, then opened again")
            << QStringLiteral("type 1 0; open 0 0; restore 3 0; type 1 0; open 0 0");
        QTest::newRow("a kept conflict's listing drops a template removed elsewhere")
            << QStringLiteral("type 1 0; change 1 0; delete 0 0; type 0 0; open 0 0");
        QTest::newRow("changed before opening")
            << QStringLiteral("list 0 0; change 0 0; open 0 0; type 0 0; save 0 0");
        // Found by the walk at the suite's seed: after both versions were kept, an earlier save of this run
        // put back is the other program's file; the look on leaving wrote the newest text over it.
        QTest::newRow("both kept, an earlier save put back, opened again and left") << QStringLiteral(
            "type 0 0; save 0 0; restore 0 0; type 0 0; open 1 0; echo 0 0; open 0 0; open 1 0");
        QTest::newRow("saved, the version first listed put back, opened again and typed")
            << QStringLiteral("type 0 0; save 0 0; leave 0 0; restore 0 0; open 0 0; type 0 0; save 0 0");
        // Found by the walk (seed 8): the look on leaving judged the file by the values a listing read while
        // the template was shown, not by what the page showed, and wrote those over the page's own save.
        QTest::newRow("saved, changed elsewhere, listed, the save put back, left")
            << QStringLiteral("type 1 0; save 0 0; change 3 0; list 0 0; echo 3 0; open 0 0");
        // Found by the walk (seed 1): a listing took a late echo of an earlier save for the template's
        // values, and the newest save's words were lost from the page and, once it was left, from the file.
        QTest::newRow("saved twice, the first put back, listed, opened again and left") << QStringLiteral(
            "type 1 0; open 0 0; type 3 0; open 0 0; echo 3 0; list 0 0; open 3 0; open 0 0");
        QTest::newRow("saved, changed elsewhere, listed, the save put back, quit")
            << QStringLiteral("type 1 0; open 0 0; change 3 0; list 0 0; echo 1 0; quit 0 0");
        // Found by the walk (suite seed): the template shown, renamed from the list after another program
        // changed its file, kept a copy holding no edit.
        QTest::newRow("shown, changed elsewhere, renamed")
            << QStringLiteral("open 1 0; change 3 0; rename 3 0");
    }
    void sequencesFoundBefore() { ItemStoreWalk::checkSequenceFoundBefore<TemplateStore>(); }
};

QTEST_GUILESS_MAIN(TemplateWalkTest)
#include "tst_template_walk.moc"
