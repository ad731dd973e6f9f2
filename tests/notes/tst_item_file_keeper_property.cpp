/*
 * Checks the keeper with random and recorded step sequences run against a small store of text
 * files. The store holds each item's text in memory and asks the keeper before it writes over a
 * file; the answer decides whether it writes, takes the version on disk, or keeps both. Digests
 * passed to the keeper tell it which bytes were read, are about to be written, or have been
 * written. start() has to come before the other steps, since it creates the keeper they use.
 */
#include "ItemStoreWalk.h"
#include "TestServices.h"
#include "notes/ItemFileKeeper.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QtTest>

#include <memory>

// The keeper of item files driven as a store drives it, through the walk every store of item files takes
// (ItemStoreWalk.h). The store here is the plainest one: an item's file holds its text and nothing else, so
// that what must be on disk is known to the byte.
namespace {

using DiskModel::Step;
using ItemStoreWalk::readFile;
using ItemStoreWalk::writeFile;

// "<item>-copy<n>.txt", the first that is free.
template <typename Taken>
QString copyName(const QString& item, Taken taken)
{
    // For "a.txt" this tries "a-copy1.txt", then "a-copy2.txt" and so on. The four characters
    // chopped are the ".txt" that item names end with.
    for (int n = 1;; ++n)
        if (const QString name = item.chopped(4) + QStringLiteral("-copy%1.txt").arg(n); !taken(name))
            return name;
}

// The plain store: its items are the "*.txt" files of one folder, named by their file names; it reads,
// writes and keeps both versions only as the keeper rules.
class PlainStore : public ItemStoreWalk::Store
{
public:
    PlainStore()
        : m_dir(TestServices::scratchDir(QStringLiteral("item-file-keeper")) + QStringLiteral("/items"))
    {}

    QString folder() const override { return m_dir; }
    QList<std::pair<QString, QByteArray>> firstFiles() const override
    {
        return {{QStringLiteral("a.txt"), "Groceries theirs1"},
                {QStringLiteral("b.txt"), "Journal theirs2\n"}};
    }

    void start() override
    {
        m_keeper = std::make_unique<ItemFileKeeper>();
        m_items.clear();
        list();
    }
    void quit() override
    {
        // keys() gives a list of its own, so the loop is not disturbed when leave() saves a
        // conflict and adds a copy to the map.
        for (const QString& id : m_items.keys())
            leave(id);
    }

    void list() override
    {
        for (const QString& id : QDir(m_dir).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
            Item& item = m_items[id];
            // An open item's text may differ from its file, so the file's bytes must not be
            // reported as read here; open() and leave() look at the disk for it instead.
            if (item.open)
                continue;
            if (const auto bytes = readFile(path(id)))
                m_keeper->read(id, ItemFileKeeper::digestOf(*bytes));
        }
    }

    void open(const QString& id) override
    {
        Item& item = m_items[id];
        // Taken only at the first open of a run: leave() does not clear the flag, so opening again
        // goes through look() below, which can find a change made meanwhile. A missing file gives
        // empty text and no digest for the keeper.
        if (!item.open) {
            item.open = true;
            const auto bytes = readFile(path(id));
            item.text = bytes ? QString::fromUtf8(*bytes) : QString();
            if (bytes)
                m_keeper->read(id, ItemFileKeeper::digestOf(*bytes));
            return;
        }
        const auto found =
            m_keeper->look(id, ItemFileKeeper::Road::open, path(id), ItemFileKeeper::lookTicket(item.round));
        if (found && found->step == ItemFileKeeper::Step::takeTheirs)
            take(id, *found);
    }

    void type(const QString& id, const QString& word) override
    {
        Item& item = m_items[id];
        item.text += u' ' + word;
        // Each word replaces the ticket, so a save after two words carries the ticket of the
        // second and writes both.
        item.ticket = m_keeper->typed(id, item.round);
        item.typing = true;
    }

    void save(const QString& id) override
    {
        Item& item = m_items[id];
        if (!item.typing)
            return;
        const auto found = m_keeper->look(id, ItemFileKeeper::Road::save, path(id), item.ticket);
        if (!found)
            return;
        if (found->step == ItemFileKeeper::Step::write) {
            write(id, item.ticket);
        } else if (found->step == ItemFileKeeper::Step::keepBoth) {
            const QString copyId =
                copyName(id, [this](const QString& name) { return QFile::exists(path(name)); });
            const QByteArray bytes = item.text.toUtf8();
            const QByteArray copyDigest = ItemFileKeeper::digestOf(bytes);
            // Our words reach the copy before their version replaces the text in memory. If that
            // write fails, the text and the typing flag stay as they were, so a later save tries
            // again.
            m_keeper->writing(copyId, copyDigest);
            if (!writeFile(path(copyId), bytes))
                return;
            m_keeper->keptBoth(id, found->digest, item.ticket, copyId, copyDigest);
            Item& copy = m_items[copyId];
            copy.open = true;
            copy.text = item.text;
            item.typing = false;
            // Once both versions are kept, later tickets are asked for with a new round number.
            ++item.round;
            take(id, *found);
        }
    }

    void leave(const QString& id) override
    {
        Item& item = m_items[id];
        if (!item.open)
            return;
        // Typed words are saved first because take() below replaces the text in memory. The look
        // after it uses a ticket made from the round alone, and covers a file changed since the
        // last save.
        save(id);
        const auto found =
            m_keeper->look(id, ItemFileKeeper::Road::look, path(id), ItemFileKeeper::lookTicket(item.round));
        if (!found)
            return;
        if (found->step == ItemFileKeeper::Step::write)
            write(id, ItemFileKeeper::lookTicket(item.round));
        else if (found->step == ItemFileKeeper::Step::takeTheirs)
            take(id, *found);
    }

    // The plain store's items have no title: a rename is the item opened, then saved with no typing.
    void rename(const QString& id, const QString&) override
    {
        open(id);
        Item& item = m_items[id];
        const auto found =
            m_keeper->look(id, ItemFileKeeper::Road::save, path(id), ItemFileKeeper::lookTicket(item.round));
        if (found && found->step == ItemFileKeeper::Step::write)
            write(id, ItemFileKeeper::lookTicket(item.round));
    }

    QString textOf(const QByteArray& bytes) const override { return QString::fromUtf8(bytes); }
    QByteArray withTheirLine(const QByteArray& bytes, const QByteArray& line) const override
    {
        return bytes + '\n' + line;
    }
    QString familyOf(const QString& file, const QByteArray&) const override
    {
        // "a.txt", "a-copy2.txt" and a copy of a copy such as "a-copy1-copy1.txt" all give "a", as
        // the cut is at the first "-copy".
        return file.chopped(4).section(QStringLiteral("-copy"), 0, 0);
    }
    bool isKeptCopy(const QString& file, const QByteArray&) const override
    {
        return file.contains(QStringLiteral("-copy"));
    }

private:
    struct Item
    {
        QString text;
        bool open = false;
        quint64 round = 0;
        ItemFileKeeper::Ticket ticket;
        // True from a typed word until the text is on disk, in the item's own file or in a copy; a
        // failed write leaves it true.
        bool typing = false;
    };

    QString path(const QString& id) const { return m_dir + u'/' + id; }
    void write(const QString& id, const ItemFileKeeper::Ticket& ticket)
    {
        Item& item = m_items[id];
        const QByteArray bytes = item.text.toUtf8();
        const QByteArray written = ItemFileKeeper::digestOf(bytes);
        // The keeper hears the digest before the bytes go out and again after they are written;
        // wrote() is skipped when the write fails.
        m_keeper->writing(id, written);
        if (!writeFile(path(id), bytes))
            return;
        m_keeper->wrote(id, written, ticket);
        item.typing = false;
    }
    void take(const QString& id, const ItemFileKeeper::Found& found)
    {
        // Text and digest come from the same look, so they match even if the file changes again
        // before this runs. Without bytes the item becomes empty.
        m_items[id].text = found.bytes ? QString::fromUtf8(*found.bytes) : QString();
        m_keeper->read(id, found.digest);
    }

    QString m_dir;
    std::unique_ptr<ItemFileKeeper> m_keeper;
    QMap<QString, Item> m_items;
};

} // namespace

class TestItemFileKeeperProperty : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWordAndEveryByteOfTheirsIsKept()
    {
        ItemStoreWalk::checkRandomWalks<PlainStore>("item file keeper", 100);
    }

    // Sequences the property above found, kept as they were shrunk.
    void sequencesFoundBefore_data()
    {
        QTest::addColumn<QString>("steps");
        // Nothing is typed after the save, so the save inside leave() returns at once and only the
        // look road decides. Neither of its branches makes a copy.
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
        // Listing leaves the item closed, so open() reads the changed bytes itself and the word is
        // added to them.
        QTest::newRow("changed before opening")
            << QStringLiteral("list 0 0; change 0 0; open 0 0; type 0 0; save 0 0");
        QTest::newRow("opened again after a change")
            << QStringLiteral("type 0 0; save 0 0; leave 0 0; change 0 0; open 0 0; type 0 0; save 0 0");
        QTest::newRow("a final line break, a touch and the same bytes")
            << QStringLiteral("type 0 0; save 0 0; eol 0 0; touch 0 0; same 0 1; leave 0 0; type 0 0; "
                              "save 0 0");
        QTest::newRow("the version first read put back after a change was taken")
            << QStringLiteral("open 0 0; change 0 0; leave 0 0; restore 0 0; quit 0 0");
        // A version only read before, put back by its owner, is the owner's on every road; after both
        // versions were kept, so is an earlier save of this run.
        QTest::newRow("both kept, an earlier save put back, opened again and left") << QStringLiteral(
            "type 0 0; save 0 0; restore 0 0; type 0 0; open 1 0; echo 0 0; open 0 0; open 1 0");
        QTest::newRow("saved, the version first listed put back, opened again and typed")
            << QStringLiteral("type 0 0; save 0 0; leave 0 0; restore 0 0; open 0 0; type 0 0; save 0 0");
    }
    void sequencesFoundBefore() { ItemStoreWalk::checkSequenceFoundBefore<PlainStore>(); }
};

// The tests need no window, so only a core application is created.
QTEST_GUILESS_MAIN(TestItemFileKeeperProperty)
#include "tst_item_file_keeper_property.moc"
