#include "DiskModel.h"
#include "PropertyCheck.h"
#include "TestServices.h"
#include "notes/ItemFileKeeper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>

// The keeper of item files driven as a store drives it, one step at a time, against a model of the disk that
// judges from the steps alone. The store here is the plainest one: an item's file holds its text and nothing
// else, so that what must be on disk is known to the byte. Steps are written "kind pick variant", separated
// by ";".
//
// The person: list, open <item>, type <item>, save <item>, leave <item> (the item is looked at again), quit
// (every open item left), start (a new run lists the folder). Another program: change <item> (adds a line of
// its own), touch, same (the same bytes again, in place or by a rename), echo (an earlier version Talvo
// wrote in this run, in place or by a rename), eol (a final line break added or taken away), delete, restore
// (the version the run first listed).
//
// What must hold after every step:
// - every file holds what the model says, and no other file is there;
// - a file the step did not change for the model keeps its inode and time (nothing is written when nothing
//   changed);
// - bytes another program wrote, holding no version of the item read or written in this run, stay as they
//   are until the person typed into the item while it showed them;
// - a word typed into an item is only in that item's file and the copies kept beside it, at most once in
//   each;
// - a copy is made only where the person's unsaved typing met a file changed after the item's text was read
//   or written, one per such meeting, and is named after its item.
namespace {

using DiskModel::Step;

const QStringList kinds{QStringLiteral("list"),   QStringLiteral("open"),   QStringLiteral("open"),
                        QStringLiteral("type"),   QStringLiteral("type"),   QStringLiteral("type"),
                        QStringLiteral("save"),   QStringLiteral("save"),   QStringLiteral("leave"),
                        QStringLiteral("leave"),  QStringLiteral("quit"),   QStringLiteral("start"),
                        QStringLiteral("change"), QStringLiteral("change"), QStringLiteral("touch"),
                        QStringLiteral("same"),   QStringLiteral("echo"),   QStringLiteral("echo"),
                        QStringLiteral("eol"),    QStringLiteral("delete"), QStringLiteral("restore")};

QByteArray digest(QByteArrayView bytes)
{
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// "<item>-copy<n>.txt", the first that is free.
template <typename Taken>
QString copyName(const QString& item, Taken taken)
{
    for (int n = 1;; ++n)
        if (const QString name = item.chopped(4) + QStringLiteral("-copy%1.txt").arg(n); !taken(name))
            return name;
}

// The plain store: its items are the "*.txt" files of one folder, named by their file names; it reads,
// writes and keeps both versions only as the keeper rules.
class PlainStore
{
public:
    explicit PlainStore(QString dir)
        : m_dir(std::move(dir))
    {}

    struct Item
    {
        QString text;
        bool open = false;
        quint64 round = 0;
        ItemFileKeeper::Ticket ticket;
        bool typing = false;
    };

    QString path(const QString& id) const { return m_dir + u'/' + id; }

    void list()
    {
        for (const QString& id : QDir(m_dir).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
            Item& item = m_items[id];
            if (item.open)
                continue;
            if (const auto bytes = readFile(path(id)))
                m_keeper.read(id, ItemFileKeeper::digestOf(*bytes));
        }
    }

    void open(const QString& id)
    {
        Item& item = m_items[id];
        if (!item.open) {
            item.open = true;
            const auto bytes = readFile(path(id));
            item.text = bytes ? QString::fromUtf8(*bytes) : QString();
            if (bytes)
                m_keeper.read(id, ItemFileKeeper::digestOf(*bytes));
            return;
        }
        const auto found =
            m_keeper.look(id, ItemFileKeeper::Road::open, path(id), ItemFileKeeper::lookTicket(item.round));
        if (found && found->step == ItemFileKeeper::Step::takeTheirs)
            take(id, *found);
    }

    void type(const QString& id, const QString& word)
    {
        open(id);
        Item& item = m_items[id];
        item.text += u' ' + word;
        item.ticket = m_keeper.typed(id, item.round);
        item.typing = true;
    }

    void save(const QString& id)
    {
        Item& item = m_items[id];
        if (!item.typing)
            return;
        const auto found = m_keeper.look(id, ItemFileKeeper::Road::save, path(id), item.ticket);
        if (!found)
            return;
        if (found->step == ItemFileKeeper::Step::write) {
            write(id, item.ticket);
        } else if (found->step == ItemFileKeeper::Step::keepBoth) {
            const QString copyId =
                copyName(id, [this](const QString& name) { return QFile::exists(path(name)); });
            const QByteArray bytes = item.text.toUtf8();
            const QByteArray copyDigest = ItemFileKeeper::digestOf(bytes);
            m_keeper.writing(copyId, copyDigest);
            if (!writeFile(path(copyId), bytes))
                return;
            m_keeper.keptBoth(id, found->digest, item.ticket, copyId, copyDigest);
            Item& copy = m_items[copyId];
            copy.open = true;
            copy.text = item.text;
            item.typing = false;
            ++item.round;
            take(id, *found);
        }
    }

    void leave(const QString& id)
    {
        Item& item = m_items[id];
        if (!item.open)
            return;
        save(id);
        const auto found =
            m_keeper.look(id, ItemFileKeeper::Road::look, path(id), ItemFileKeeper::lookTicket(item.round));
        if (!found)
            return;
        if (found->step == ItemFileKeeper::Step::write)
            write(id, ItemFileKeeper::lookTicket(item.round));
        else if (found->step == ItemFileKeeper::Step::takeTheirs)
            take(id, *found);
    }

    void quit()
    {
        for (const QString& id : m_items.keys())
            leave(id);
    }

private:
    void write(const QString& id, const ItemFileKeeper::Ticket& ticket)
    {
        Item& item = m_items[id];
        const QByteArray bytes = item.text.toUtf8();
        const QByteArray written = ItemFileKeeper::digestOf(bytes);
        m_keeper.writing(id, written);
        if (!writeFile(path(id), bytes))
            return;
        m_keeper.wrote(id, written, ticket);
        item.typing = false;
    }
    void take(const QString& id, const ItemFileKeeper::Found& found)
    {
        m_items[id].text = found.bytes ? QString::fromUtf8(*found.bytes) : QString();
        m_keeper.read(id, found.digest);
    }

    QString m_dir;
    ItemFileKeeper m_keeper;
    QMap<QString, Item> m_items;
};

class Run
{
public:
    Run()
        : m_root(TestServices::scratchDir(QStringLiteral("item-file-keeper")))
        , m_dir(m_root + QStringLiteral("/items"))
    {
        QDir().mkpath(m_dir);
        theirs(QStringLiteral("a.txt"), "Groceries theirs1");
        theirs(QStringLiteral("b.txt"), "Journal theirs2\n");
        start();
    }

    QString run(const QList<Step>& steps)
    {
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QHash<QString, FileStamp> before = stamps();
            const QSet<QString> changes = perform(steps[i]);
            const QString broken = m_failed.isEmpty() ? check(before, changes) : m_failed;
            if (!broken.isEmpty())
                return QStringLiteral("after step %1 (%2): %3")
                    .arg(i + 1)
                    .arg(DiskModel::showSteps(steps.mid(0, i + 1)), broken);
        }
        return {};
    }

private:
    // Talvo as the model sees it, per item: what it shows, from which bytes, which versions it read or wrote
    // in this run, and whether typing waits to be saved.
    struct Seen
    {
        bool open = false;
        QString text;
        QByteArray shown;
        QSet<QByteArray> versions;
        QList<QByteArray> written; // Talvo's writes of this run, oldest first
        QSet<QByteArray> own;      // the digests of those written since the last conflict
        std::optional<QByteArray> listed;
        bool typing = false;
    };
    struct FileStamp
    {
        ino_t inode = 0;
        qint64 seconds = 0;
        long nanoseconds = 0;
    };

    QString path(const QString& name) const { return m_dir + u'/' + name; }
    // A step another program takes that the file system refused: the run cannot go on as the model says.
    void must(bool done)
    {
        if (!done && m_failed.isEmpty())
            m_failed = QStringLiteral("another program's step failed");
    }
    std::optional<QByteArray> diskOf(const QString& name) const
    {
        const auto it = m_disk.constFind(name);
        return it == m_disk.cend() ? std::nullopt : std::optional(*it);
    }

    QHash<QString, FileStamp> stamps() const
    {
        QHash<QString, FileStamp> result;
        for (const QString& name : QDir(m_dir).entryList(QDir::Files)) {
            struct stat info
            {
            };
            if (::stat(QFile::encodeName(path(name)).constData(), &info) == 0)
                result.insert(name, {info.st_ino, qint64(info.st_mtim.tv_sec), info.st_mtim.tv_nsec});
        }
        return result;
    }

    QStringList items() const
    {
        QStringList names = m_disk.keys();
        for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
            if (!names.contains(it.key()))
                names << it.key();
        names.sort();
        return names;
    }

    void theirs(const QString& name, const QByteArray& bytes, bool byRename = false)
    {
        if (byRename) {
            QVERIFY(writeFile(path(QStringLiteral(".sync.tmp")), bytes));
            QVERIFY(::rename(QFile::encodeName(path(QStringLiteral(".sync.tmp"))).constData(),
                             QFile::encodeName(path(name)).constData()) == 0);
        } else {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        m_disk.insert(name, bytes);
        m_protected.remove(name);
        // Bytes holding no version of the item known to this run are theirs, untouchable until the person
        // types on them.
        const Seen& seen = m_seen.value(name);
        if (!seen.versions.contains(digest(bytes)) && digest(bytes) != seen.shown)
            m_protected.insert(name, bytes);
    }

    void start()
    {
        m_store = std::make_unique<PlainStore>(m_dir);
        m_seen.clear();
        list();
    }

    void list()
    {
        m_store->list();
        for (auto it = m_disk.cbegin(); it != m_disk.cend(); ++it) {
            Seen& seen = m_seen[it.key()];
            if (seen.open)
                continue;
            seen.shown = digest(it.value());
            seen.versions.insert(seen.shown);
            if (!seen.listed)
                seen.listed = it.value();
        }
    }

    void takeFile(Seen& seen, const QString& name)
    {
        const std::optional<QByteArray> bytes = diskOf(name);
        seen.text = bytes ? QString::fromUtf8(*bytes) : QString();
        if (bytes) {
            seen.shown = digest(*bytes);
            seen.versions.insert(seen.shown);
        }
    }

    void open(const QString& name)
    {
        Seen& seen = m_seen[name];
        const std::optional<QByteArray> bytes = diskOf(name);
        if (!seen.open) {
            seen.open = true;
            takeFile(seen, name);
            return;
        }
        if (!seen.typing && bytes && !seen.shown.isEmpty() && !seen.versions.contains(digest(*bytes)))
            takeFile(seen, name);
    }

    void talvoWrites(const QString& name)
    {
        Seen& seen = m_seen[name];
        const QByteArray bytes = seen.text.toUtf8();
        m_disk.insert(name, bytes);
        seen.shown = digest(bytes);
        seen.versions.insert(seen.shown);
        seen.written << bytes;
        seen.own.insert(seen.shown);
        seen.typing = false;
        m_changes.insert(name);
    }

    void save(const QString& name)
    {
        Seen& seen = m_seen[name];
        if (!seen.typing)
            return;
        const std::optional<QByteArray> bytes = diskOf(name);
        if (!bytes || seen.own.contains(digest(*bytes)) || digest(*bytes) == seen.shown) {
            talvoWrites(name);
            return;
        }
        // The person's typing met another program's change: both are kept.
        const QString copyName =
            ::copyName(name, [this](const QString& each) { return m_disk.contains(each); });
        Seen& copy = m_seen[copyName];
        copy.open = true;
        copy.text = seen.text;
        copy.shown = digest(seen.text.toUtf8());
        copy.versions = {copy.shown};
        copy.written = {seen.text.toUtf8()};
        copy.own = {copy.shown};
        m_disk.insert(copyName, seen.text.toUtf8());
        m_changes.insert(copyName);
        for (const QString& word : m_typedInto.keys(name))
            if (seen.text.contains(word))
                m_typedInto.insert(word, copyName);
        Seen& original = m_seen[name];
        original.typing = false;
        original.versions = {digest(*bytes)};
        original.own.clear();
        takeFile(original, name);
    }

    void leave(const QString& name)
    {
        Seen& seen = m_seen[name];
        if (!seen.open)
            return;
        save(name);
        const std::optional<QByteArray> bytes = diskOf(name);
        Seen& now = m_seen[name];
        if (!bytes || now.shown.isEmpty() || digest(*bytes) == now.shown)
            return;
        if (now.own.contains(digest(*bytes)))
            talvoWrites(name);
        else
            takeFile(now, name);
    }

    QSet<QString> perform(const Step& step)
    {
        m_changes.clear();
        const QStringList names = items();
        const QString name = names.isEmpty() ? QStringLiteral("a.txt") : names[step.pick % names.size()];
        const std::optional<QByteArray> bytes = diskOf(name);
        const QString& kind = step.kind;
        if (kind == u"list") {
            list();
        } else if (kind == u"open") {
            m_store->open(name);
            open(name);
        } else if (kind == u"type") {
            const QString word = QStringLiteral("w%1").arg(++m_count);
            m_store->type(name, word);
            open(name);
            Seen& seen = m_seen[name];
            // Typed while the item shows their bytes: the person changes them.
            if (const auto mine = m_protected.constFind(name);
                mine != m_protected.cend() && digest(*mine) == seen.shown)
                m_protected.remove(name);
            seen.text += u' ' + word;
            seen.typing = true;
            m_typedInto.insert(word, name);
        } else if (kind == u"save") {
            m_store->save(name);
            save(name);
        } else if (kind == u"leave") {
            m_store->leave(name);
            leave(name);
        } else if (kind == u"quit" || kind == u"start") {
            m_store->quit();
            for (const QString& each : items())
                leave(each);
            if (kind == u"start")
                start();
        } else if (kind == u"change") {
            theirs(name, bytes.value_or(QByteArray()) + QStringLiteral("\ntheirs%1").arg(++m_count).toUtf8());
            m_changes.insert(name);
        } else if (kind == u"touch" && bytes) {
            QFile file(path(name));
            must(file.open(QIODevice::ReadWrite));
            must(file.setFileTime(QDateTime(QDate(2020, 1, 1 + step.variant), QTime(0, 0), Qt::UTC),
                                  QFileDevice::FileModificationTime));
            m_changes.insert(name);
        } else if (kind == u"same" && bytes) {
            theirs(name, *bytes, step.variant % 2 == 1);
            m_changes.insert(name);
        } else if (kind == u"echo") {
            const QList<QByteArray> written = m_seen.value(name).written;
            if (written.isEmpty())
                return m_changes;
            theirs(name, written[step.variant % written.size()], step.variant >= 2);
            m_changes.insert(name);
        } else if (kind == u"eol" && bytes) {
            theirs(name, bytes->endsWith('\n') ? bytes->chopped(1) : *bytes + '\n');
            m_changes.insert(name);
        } else if (kind == u"delete" && bytes) {
            must(QFile::remove(path(name)));
            m_disk.remove(name);
            m_protected.remove(name);
            m_changes.insert(name);
        } else if (kind == u"restore") {
            const std::optional<QByteArray> listed = m_seen.value(name).listed;
            if (!listed)
                return m_changes;
            theirs(name, *listed);
            m_changes.insert(name);
        }
        return m_changes;
    }

    QString check(const QHash<QString, FileStamp>& before, const QSet<QString>& changes) const
    {
        const QStringList onDisk = QDir(m_dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QStringList expected = m_disk.keys();
        expected.sort();
        if (onDisk != expected)
            return QStringLiteral("the folder holds %1, not %2")
                .arg(onDisk.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
        const QHash<QString, FileStamp> after = stamps();
        for (auto it = m_disk.cbegin(); it != m_disk.cend(); ++it) {
            const QByteArray real = readFile(path(it.key())).value_or(QByteArray());
            if (real != it.value())
                return QStringLiteral("%1 holds \"%2\", not \"%3\"")
                    .arg(it.key(), QString::fromUtf8(real), QString::fromUtf8(it.value()));
            const FileStamp was = before.value(it.key());
            const FileStamp now = after.value(it.key());
            if (!changes.contains(it.key()) && before.contains(it.key()) &&
                (was.inode != now.inode || was.seconds != now.seconds || was.nanoseconds != now.nanoseconds))
                return QStringLiteral("%1 was written though nothing changed").arg(it.key());
        }
        for (auto it = m_protected.cbegin(); it != m_protected.cend(); ++it)
            if (m_disk.value(it.key()) != it.value())
                return QStringLiteral("another program's %1 was altered").arg(it.key());
        for (auto it = m_typedInto.cbegin(); it != m_typedInto.cend(); ++it) {
            const QString owner = it.value().chopped(4);
            for (const QString& name : onDisk) {
                const QString text = QString::fromUtf8(readFile(path(name)).value_or(QByteArray()));
                const qsizetype found =
                    text.count(QRegularExpression(QStringLiteral("\\b%1\\b").arg(it.key())));
                if (found > 1)
                    return QStringLiteral("%1 is twice in %2").arg(it.key(), name);
                if (found == 1 && !name.startsWith(owner.section(u'-', 0, 0)))
                    return QStringLiteral("%1, typed into %2, is in %3").arg(it.key(), it.value(), name);
            }
        }
        return {};
    }

    QString m_root;
    QString m_dir;
    std::unique_ptr<PlainStore> m_store;
    // The model: every file as it must be, Talvo as it must be, and who typed what where.
    QMap<QString, QByteArray> m_disk;
    QMap<QString, Seen> m_seen;
    QMap<QString, QByteArray> m_protected;
    QMap<QString, QString> m_typedInto;
    QSet<QString> m_changes;
    int m_count = 0;
    QString m_failed;
};

} // namespace

class TestItemFileKeeperProperty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWordAndEveryByteOfTheirsIsKept()
    {
        const auto property = [] {
            const QList<Step> steps = DiskModel::drawSteps(kinds);
            Run run;
            const QString broken = run.run(steps);
            RC_LOG() << DiskModel::showSteps(steps).toStdString() << "\n";
            RC_ASSERT(broken.toStdString() == std::string());
        };
        TALVO_CHECK_PROPERTY("item file keeper", 100, property);
    }

    // Sequences the property above found, kept as they were shrunk.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("saved, changed elsewhere, left: no copy")
            << QStringLiteral("type 0 0; save 0 0; change 0 0; leave 0 0; quit 0 0");
        QTest::newRow("a kept conflict, changed again, quit: their file untouched")
            << QStringLiteral("type 0 0; save 0 0; change 0 0; type 0 0; save 0 0; change 1 0; quit 0 0; "
                              "start 0 0");
        QTest::newRow("an earlier save put back after the last words, left")
            << QStringLiteral("type 0 0; save 0 0; type 0 0; save 0 0; echo 0 0; leave 0 0");
        QTest::newRow("saved twice, the first put back, opened again and saved")
            << QStringLiteral("type 0 0; save 0 0; type 0 0; save 0 0; leave 0 0; echo 0 0; open 0 0; "
                              "type 0 0; save 0 0");
        QTest::newRow("changed before opening")
            << QStringLiteral("list 0 0; change 0 0; open 0 0; type 0 0; save 0 0");
        QTest::newRow("opened again after a change")
            << QStringLiteral("type 0 0; save 0 0; leave 0 0; change 0 0; open 0 0; type 0 0; save 0 0");
        QTest::newRow("a final line break, a touch and the same bytes")
            << QStringLiteral("type 0 0; save 0 0; eol 0 0; touch 0 0; same 0 1; leave 0 0; type 0 0; "
                              "save 0 0");
        QTest::newRow("the version first read put back after a change was taken")
            << QStringLiteral("open 0 0; change 0 0; leave 0 0; restore 0 0; quit 0 0");
    }
    void sequencesFoundBefore()
    {
        QFETCH(QString, steps);
        Run run;
        const QString broken = run.run(DiskModel::parseSteps(steps));
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
};

QTEST_GUILESS_MAIN(TestItemFileKeeperProperty)
#include "tst_item_file_keeper_property.moc"
