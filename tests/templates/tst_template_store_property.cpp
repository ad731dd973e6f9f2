#include "PropertyCheck.h"
#include "TestServices.h"
#include "scheduler/ManualScheduler.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"

#include <QDirIterator>
#include <QSet>
#include <QtTest>

#include <memory>

// The template store driven as a person and another program would, one step at a time, against what must
// stay on disk. Steps are written "kind pick variant", separated by ";".
//
// The person: list, open <template>, edit <variant> (the context, a new section, a section's description,
// the last section removed; each saved as the page's Save does), rename, delete <template>, create, quit,
// start. Another program: write <variant> (a new hand-made file: CRLF, a byte-order mark, comments and keys
// of its own), change <file> <variant> (adds a comment, a key or a section of its own, or turns the file to
// CRLF), remove <file>, chmod <file>.
//
// What must hold after every step:
// - a file another program wrote keeps its bytes and mode unless the person changed or deleted a template
//   read from those very bytes;
// - every line another program wrote and every word the person saved is in some file of the folder, unless
//   another program took it out of its file or the person deleted its template;
// - nothing is written outside the templates folder.
namespace {

struct Step
{
    QString kind;
    int pick = 0;
    int variant = 0;
};

QList<Step> parseSteps(const QString& text)
{
    QList<Step> steps;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(u' ');
        steps.append({words.value(0), words.value(1).toInt(), words.value(2).toInt()});
    }
    return steps;
}

QString showSteps(const QList<Step>& steps)
{
    QStringList parts;
    for (const Step& step : steps)
        parts << QStringLiteral("%1 %2 %3").arg(step.kind).arg(step.pick).arg(step.variant);
    return parts.join(QStringLiteral("; "));
}

const QStringList kinds{QStringLiteral("list"),   QStringLiteral("open"),   QStringLiteral("edit"),
                        QStringLiteral("edit"),   QStringLiteral("rename"), QStringLiteral("delete"),
                        QStringLiteral("create"), QStringLiteral("quit"),   QStringLiteral("start"),
                        QStringLiteral("write"),  QStringLiteral("change"), QStringLiteral("change"),
                        QStringLiteral("remove"), QStringLiteral("chmod")};

class Run
{
public:
    Run()
        : m_root(TestServices::scratchDir(QStringLiteral("template-store-model")))
        , m_dir(m_root + QStringLiteral("/Templates"))
    {
        QDir().mkpath(m_dir);
        QFile beside(m_root + QStringLiteral("/Templates.md"));
        if (beside.open(QIODevice::WriteOnly))
            beside.write("beside the folder");
        beside.close();
        m_outside = outside();
        start();
    }

    QString run(const QList<Step>& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            perform(steps[i]);
            if (const QString broken = check(); !broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3").arg(i + 1).arg(steps[i].kind, broken);
        }
        quit();
        if (const QString broken = check(); !broken.isEmpty())
            return QStringLiteral("after the last quit: ") + broken;
        return {};
    }

private:
    struct Theirs
    {
        QByteArray bytes;
        QFile::Permissions mode;
    };

    QMap<QString, QByteArray> outside() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).absolutePath() == m_dir)
                continue;
            QFile file(path);
            files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
        return files;
    }
    QStringList files() const
    {
        return QDir(m_dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString fileAt(int pick) const
    {
        const QStringList names = files();
        return names.isEmpty() ? QString() : names[pick % names.size()];
    }
    QByteArray read(const QString& name) const
    {
        QFile file(m_dir + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(m_dir + u'/' + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    // The file the template was last read from or written to, as far as the folder tells.
    QByteArray bytesOf(const MeetingNoteTemplate& value) const
    {
        QByteArray bytes;
        for (const QString& name : files())
            if (read(name).contains(value.idText().toUtf8()))
                bytes += read(name);
        return bytes;
    }

    void start()
    {
        m_storage = std::make_unique<TemplateStorage>(m_dir);
        m_model = std::make_unique<TemplateListViewModel>(*m_storage, m_scheduler);
    }
    void quit()
    {
        m_open.reset();
        m_model.reset();
        m_storage.reset();
    }
    void forgetWhatLeft(const QByteArray& before, const QByteArray& after)
    {
        m_owed.removeIf([&](const QString& word) {
            return before.contains(word.toUtf8()) && !after.contains(word.toUtf8());
        });
    }
    // The digest of the file the template was listed from, as the list read it.
    void actOn(const MeetingNoteTemplate& value)
    {
        for (const QString& name : files()) {
            const QByteArray bytes = read(name);
            if (bytes.contains(value.idText().toUtf8()))
                m_actedOn.insert(bytes);
        }
    }
    void saved(const Result<std::optional<MeetingNoteTemplate>>& result, const QString& word)
    {
        if (result && result->has_value()) {
            m_open = **result;
        } else if (!result && TemplateListViewModel::isKeptAsNewTemplate(result.error())) {
            m_open = m_model->selectedTemplate();
        } else {
            // The page keeps the edit and says why it was not stored.
            return;
        }
        if (!word.isEmpty())
            m_owed << word;
    }

    void perform(const Step& step)
    {
        const QString& kind = step.kind;
        m_scheduler.advance(61);
        if (!m_model && kind != u"start" && kind != u"write" && kind != u"change" && kind != u"remove" &&
            kind != u"chmod")
            return;
        const QList<MeetingNoteTemplate> listed =
            m_model ? m_model->userTemplates() : QList<MeetingNoteTemplate>();
        if (kind == u"list") {
            // The list read again, as a page shown anew shows it: the open template too.
            m_model->loadTemplates();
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
            m_open = listed[step.pick % listed.size()];
            m_model->setSelectedTemplate(m_open);
        } else if (kind == u"edit" && m_open) {
            actOn(*m_open);
            const QString word = QStringLiteral("typed%1").arg(++m_count);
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
                    QByteArray held = (removed.title + u' ' + removed.description).toUtf8();
                    if (removed.title == u"One")
                        for (const QByteArray& fileLine : bytesOf(*m_open).split('\n'))
                            if (fileLine.startsWith("    extra: "))
                                held += ' ' + fileLine;
                    forgetWhatLeft(held, {});
                }
                changed.context += u' ' + word;
            }
            saved(m_model->updateTemplate(changed), word);
        } else if (kind == u"rename" && m_open) {
            actOn(*m_open);
            const QString word = QStringLiteral("named%1").arg(++m_count);
            // The name the person replaces leaves the file.
            const QByteArray oldName = m_open->name.toUtf8();
            const auto renamed = m_model->renameTemplate(*m_open, word);
            if (renamed && renamed->has_value())
                forgetWhatLeft(oldName, {});
            saved(renamed, word);
        } else if (kind == u"delete") {
            if (listed.isEmpty())
                return;
            const MeetingNoteTemplate value = m_open ? *m_open : listed[step.pick % listed.size()];
            actOn(value);
            const QByteArray before = bytesOf(value);
            if (m_model->deleteTemplate(value)) {
                forgetWhatLeft(before, {});
                m_open.reset();
            } else if (m_open && m_model->selectedTemplate() &&
                       m_model->selectedTemplate()->id == m_open->id) {
                // The page shows the newer file the refused delete found.
                m_open = m_model->selectedTemplate();
            }
        } else if (kind == u"create") {
            const QString word = QStringLiteral("created%1").arg(++m_count);
            const auto created = m_model->createTemplate(word, QStringLiteral("x"), QStringLiteral("c"),
                                                         {TemplateSection::make(QStringLiteral("A"))});
            if (created) {
                m_open = *created;
                m_model->setSelectedTemplate(*created);
                m_owed << word;
            }
        } else if (kind == u"quit") {
            quit();
        } else if (kind == u"start") {
            quit();
            start();
        } else if (kind == u"write" || kind == u"change" || kind == u"remove" || kind == u"chmod") {
            performTheirs(step);
        }
    }
    void performTheirs(const Step& step)
    {
        const QString& kind = step.kind;
        const QByteArray line = QStringLiteral("theirs%1").arg(++m_count).toUtf8();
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
                                     ? QStringLiteral("hand %1.md").arg(m_count)
                                     : TemplateStorage::fileName(QUuid::fromString(QString::fromUtf8(id)));
            writeTheirs(name, bytes);
            return;
        }
        const QString name = fileAt(step.pick);
        if (name.isEmpty())
            return;
        const QString path = m_dir + u'/' + name;
        const QByteArray before = read(name);
        if (kind == u"change") {
            QByteArray bytes = before;
            const QByteArray lineBreak = bytes.contains("\r\n") ? "\r\n" : "\n";
            switch (step.variant % 4) {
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
            default:
                if (!bytes.endsWith(lineBreak))
                    bytes += lineBreak;
                bytes += "  - title: " + line + lineBreak + "    description: theirs" + lineBreak;
            }
            forgetWhatLeft(before, bytes);
            writeTheirs(name, bytes);
        } else if (kind == u"remove") {
            forgetWhatLeft(before, {});
            QFile::remove(path);
            m_theirs.remove(name);
        } else if (kind == u"chmod") {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
            if (m_theirs.contains(name) && m_theirs[name].bytes == before)
                m_theirs[name].mode = QFile::permissions(path);
        }
    }
    void writeTheirs(const QString& name, const QByteArray& bytes)
    {
        write(name, bytes);
        m_theirs.insert(name, {bytes, QFile::permissions(m_dir + u'/' + name)});
        const QString text = QString::fromUtf8(bytes);
        for (qsizetype at = text.indexOf(QStringLiteral("theirs")); at >= 0;
             at = text.indexOf(QStringLiteral("theirs"), at + 1)) {
            qsizetype end = at + 6;
            while (end < text.size() && text[end].isDigit())
                ++end;
            if (end > at + 6)
                m_owed << text.mid(at, end - at);
        }
        m_owed.removeDuplicates();
    }

    QString check()
    {
        for (auto it = m_theirs.cbegin(); it != m_theirs.cend(); ++it) {
            if (m_actedOn.contains(it->bytes))
                continue;
            if (!QFile::exists(m_dir + u'/' + it.key()) || read(it.key()) != it->bytes)
                return QStringLiteral("%1, written by another program, changed").arg(it.key());
            if (QFile::permissions(m_dir + u'/' + it.key()) != it->mode)
                return QStringLiteral("%1, written by another program, changed its mode").arg(it.key());
        }
        if (outside() != m_outside)
            return QStringLiteral("a file outside the templates folder changed");
        QByteArray all;
        for (const QString& name : files())
            all += read(name) + '\n';
        for (const QString& word : std::as_const(m_owed))
            if (!all.contains(word.toUtf8()))
                return QStringLiteral("\"%1\" is in no file").arg(word);
        return {};
    }

    QString m_root;
    QString m_dir;
    ManualScheduler m_scheduler;
    std::unique_ptr<TemplateStorage> m_storage;
    std::unique_ptr<TemplateListViewModel> m_model;
    std::optional<MeetingNoteTemplate> m_open;
    QHash<QString, Theirs> m_theirs;
    // The file versions the person changed or deleted a template of.
    QSet<QByteArray> m_actedOn;
    QStringList m_owed;
    QMap<QString, QByteArray> m_outside;
    int m_count = 0;
};

} // namespace

class TestTemplateStoreProperty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyonesBytesAndWordsAreKept()
    {
        const auto property = [] {
            // Each step is drawn from every kind whatever the length of the list.
            const auto raw = *rc::gen::container<std::vector<std::tuple<int, int, int>>>(
                rc::gen::resize(100, rc::gen::tuple(rc::gen::inRange(0, int(kinds.size())),
                                                    rc::gen::inRange(0, 4), rc::gen::inRange(0, 4))));
            QList<Step> steps;
            for (const auto& [kind, pick, variant] : raw)
                steps.append({kinds[kind], pick, variant});
            Run run;
            const QString broken = run.run(steps);
            RC_LOG() << showSteps(steps).toStdString() << "\n";
            RC_ASSERT(broken.toStdString() == std::string());
        };
        TALVO_CHECK_PROPERTY("template store", 100, property);
    }

    // Sequences the property above found, kept as they were shrunk, and the road of a file another program
    // changed while the template was open.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("their comment after the sections")
            << QStringLiteral("create 0 0; change 0 0; list 0 0; edit 0 0");
        QTest::newRow("edited twice after their change")
            << QStringLiteral("create 0 0; change 0 3; edit 0 0; edit 0 0");
        QTest::newRow("edited while their change waited")
            << QStringLiteral("write 0 1; list 0 0; open 0 0; change 0 0; edit 0 0");
    }
    void sequencesFoundBefore()
    {
        QFETCH(QString, steps);
        Run run;
        const QString broken = run.run(parseSteps(steps));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

QTEST_GUILESS_MAIN(TestTemplateStoreProperty)
#include "tst_template_store_property.moc"
