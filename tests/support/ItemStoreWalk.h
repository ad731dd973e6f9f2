#pragma once

#include "DiskModel.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <utility>

// One walk of a store of item files (the plain keeper store of its own test, notes, templates, meeting notes)
// through the roads a person and another program take, one step at a time, against a model of the disk that
// judges from the steps alone; it never asks the store what it knows. A store takes part through an adapter
// that calls the functions the program calls, in its order, and knows the store's file format. Items are
// named by their files. Steps are written "kind pick variant", separated by ";".
//
// The person (the page shows one item at a time): list, open <item> (the item shown is left first), type
// <item> (opens it), save, leave (the item shown), quit (every item looked at as the program does at quit;
// until a start only another program acts), start (a new run lists the folder), rename <item> (from the list,
// the item shown or not; a rename is no typing: the item is opened as it is now, then its new title saved).
// Another program: change
// <item> (adds a line of its own), touch, same (the same bytes again, in place or by a rename), echo (an
// earlier version Talvo wrote in this run, in place or by a rename), eol (a final line break added or taken
// away), delete, restore (the version the run first listed).
//
// What must hold after every step:
// - every file holds what the model says (another program's bytes to the byte, Talvo's writes the text the
//   person had), and no other file is there;
// - a file the step did not change for the model keeps its inode and time (nothing is written when nothing
//   changed);
// - bytes another program wrote, holding none of the item's own versions (the one it shows, those Talvo
//   wrote since the last conflict; a version only read before is not among them), stay as they are until
//   the person typed into the item while it showed them;
// - a word typed into an item is only in that item's file and the copies kept beside it, at most once in
//   each;
// - a copy is made only where the person's unsaved typing met a file changed after the item's text was read
//   or written, one per such meeting, and it names its item.
namespace ItemStoreWalk {

using DiskModel::Step;

inline const QStringList kinds{
    QStringLiteral("list"),    QStringLiteral("open"),   QStringLiteral("open"),  QStringLiteral("type"),
    QStringLiteral("type"),    QStringLiteral("type"),   QStringLiteral("save"),  QStringLiteral("save"),
    QStringLiteral("leave"),   QStringLiteral("leave"),  QStringLiteral("quit"),  QStringLiteral("start"),
    QStringLiteral("change"),  QStringLiteral("change"), QStringLiteral("touch"), QStringLiteral("same"),
    QStringLiteral("echo"),    QStringLiteral("echo"),   QStringLiteral("eol"),   QStringLiteral("delete"),
    QStringLiteral("restore"), QStringLiteral("rename")};

// Equal for bytes that differ only by one final line break, as an editor's save may.
inline QByteArray digestOf(QByteArrayView bytes)
{
    return DiskModel::Folder::digestOf(bytes);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

inline std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// What a store's adapter does. Each road runs to its end (a writer thread caught up) before it returns.
class Store
{
public:
    virtual ~Store() = default;

    // The folder of the items' files, and the files it holds before the walk (another program's).
    virtual QString folder() const = 0;
    virtual QList<std::pair<QString, QByteArray>> firstFiles() const = 0;

    // A new run: the store made anew, the folder listed, nothing shown.
    virtual void start() = 0;
    // The run ends as at quit.
    virtual void quit() = 0;
    virtual void list() = 0;
    // The item shown is left (leave) before another is opened.
    virtual void open(const QString& file) = 0;
    // Into the item shown.
    virtual void type(const QString& file, const QString& word) = 0;
    virtual void save(const QString& file) = 0;
    // The person leaves the item shown (what was typed is saved first).
    virtual void leave(const QString& file) = 0;
    // The person renames the item from the list.
    virtual void rename(const QString& file, const QString& title) = 0;

    // The text the person sees of an item's file and types into.
    virtual QString textOf(const QByteArray& bytes) const = 0;
    // The file after another program added a line of its own.
    virtual QByteArray withTheirLine(const QByteArray& bytes, const QByteArray& line) const = 0;
    // The item's title with the marks of kept copies taken away: a copy names the item it was kept for.
    virtual QString familyOf(const QString& file, const QByteArray& bytes) const = 0;
    virtual bool isKeptCopy(const QString& file, const QByteArray& bytes) const = 0;

    // Each word typed is saved at once (the store has no Save of its own).
    virtual bool savesAsTyped() const { return false; }
    // A start with no item makes one of its own: another program never deletes the last item.
    virtual bool needsAnItem() const { return false; }
    // What an item shows when its file went after the listing, before it was first opened: nothing, the
    // text of the listing that made its object (the first of this run), that of the last listing, or
    // nothing, and it refuses typing (and says why).
    enum class Gone
    {
        empty,
        asFirstListed,
        asLastListed,
        readOnly,
    };
    virtual Gone goneBeforeOpening() const { return Gone::empty; }
    // Whether a listing takes another program's change to an item opened before but not shown now, as the
    // template list does (an earlier save of Talvo's put back is not taken).
    virtual bool listingTakesTheirs() const { return false; }
    // Whether keeping both versions lists the folder again.
    virtual bool listsAgainOnKeepingBoth() const { return false; }
    // The item the program showed by itself when the folder was listed with none shown (the newest, say);
    // empty when it shows none.
    virtual QString shownByItself() const { return {}; }
};

class Walk
{
public:
    explicit Walk(Store& store)
        : m_store(store)
        , m_dir(store.folder())
    {
        QDir().mkpath(m_dir);
        for (const auto& [name, bytes] : store.firstFiles())
            theirs(name, bytes);
        start();
    }

    // The first broken promise, or nothing.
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
    // Talvo as the model sees it, per item: what it shows, from which bytes, which versions it wrote in this
    // run, and whether typing waits to be saved.
    struct Seen
    {
        bool open = false;
        QString text;
        QByteArray shown;
        QList<QByteArray> written; // Talvo's writes of this run, oldest first
        QSet<QByteArray> own;      // the digests of those written since the last conflict
        std::optional<QByteArray> listed;
        QByteArray lastListed;
        bool typing = false;
        bool readOnly = false;
        bool unlisted = false; // a listing found its file gone while the page showed it
    };
    struct FileStamp
    {
        ino_t inode = 0;
        qint64 seconds = 0;
        long nanoseconds = 0;
    };

    QString path(const QString& name) const { return m_dir + u'/' + name; }
    // The item's own versions: the one shown and those Talvo wrote since the last conflict. Any other bytes,
    // a version only read before among them, are another program's.
    static bool isOwn(const Seen& seen, const QByteArray& bytes)
    {
        return digestOf(bytes) == seen.shown || seen.own.contains(digestOf(bytes));
    }
    void fail(const QString& why)
    {
        if (m_failed.isEmpty())
            m_failed = why;
    }
    // A step another program takes that the file system refused: the run cannot go on as the model says.
    void must(bool done)
    {
        if (!done)
            fail(QStringLiteral("another program's step failed"));
    }
    std::optional<QByteArray> diskOf(const QString& name) const
    {
        const auto it = m_disk.constFind(name);
        return it == m_disk.cend() ? std::nullopt : std::optional(*it);
    }
    QStringList onDisk() const { return QDir(m_dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QHash<QString, FileStamp> stamps() const
    {
        QHash<QString, FileStamp> result;
        for (const QString& name : onDisk()) {
            struct stat info
            {
            };
            if (::stat(QFile::encodeName(path(name)).constData(), &info) == 0)
                result.insert(name, {info.st_ino, qint64(info.st_mtim.tv_sec), info.st_mtim.tv_nsec});
        }
        return result;
    }

    // In the order they came: a kept copy's name is made at random, and the walk must be the same at every
    // run.
    QStringList items() const
    {
        QStringList names;
        for (const QString& name : m_order)
            if (m_disk.contains(name) || m_seen.contains(name))
                names << name;
        return names;
    }

    void theirs(const QString& name, const QByteArray& bytes, bool byRename = false)
    {
        if (byRename) {
            must(writeFile(path(QStringLiteral(".sync.tmp")), bytes));
            must(std::rename(QFile::encodeName(path(QStringLiteral(".sync.tmp"))).constData(),
                             QFile::encodeName(path(name)).constData()) == 0);
        } else {
            QFile file(path(name));
            must(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        m_disk.insert(name, bytes);
        if (!m_order.contains(name))
            m_order << name;
        if (!m_family.contains(name))
            m_family.insert(name, familyIn(m_store.familyOf(name, bytes)));
        m_protected.remove(name);
        // Bytes holding none of the item's own versions are theirs, untouchable until the person types on
        // them.
        if (!isOwn(m_seen.value(name), bytes))
            m_protected.insert(name, bytes);
    }

    void start()
    {
        m_store.start();
        m_running = true;
        m_seen.clear();
        m_current.clear();
        listed();
    }

    void listed()
    {
        m_awaitingListing.clear();
        // An item whose file is gone leaves the list, unless the page shows it.
        m_seen.removeIf(
            [this](const auto& seen) { return !m_disk.contains(seen.key()) && seen.key() != m_current; });
        if (!m_current.isEmpty() && !m_disk.contains(m_current))
            m_seen[m_current].unlisted = true;
        for (auto it = m_disk.cbegin(); it != m_disk.cend(); ++it) {
            Seen& seen = m_seen[it.key()];
            if (seen.open) {
                if (m_store.listingTakesTheirs() && it.key() != m_current && !seen.typing && !seen.readOnly &&
                    !seen.shown.isEmpty() && !isOwn(seen, it.value()))
                    takeFile(seen, it.key());
                continue;
            }
            seen.shown = digestOf(it.value());
            if (!seen.listed)
                seen.listed = it.value();
            seen.lastListed = it.value();
        }
        if (m_current.isEmpty())
            if (const QString shown = m_store.shownByItself(); !shown.isEmpty()) {
                open(shown);
                m_current = shown;
            }
    }

    void takeFile(Seen& seen, const QString& name)
    {
        const std::optional<QByteArray> bytes = diskOf(name);
        seen.text = bytes ? m_store.textOf(*bytes) : QString();
        if (bytes) {
            seen.shown = digestOf(*bytes);
        }
    }

    void open(const QString name)
    {
        Seen& seen = m_seen[name];
        const std::optional<QByteArray> bytes = diskOf(name);
        if (!seen.open) {
            seen.open = true;
            takeFile(seen, name);
            if (!bytes)
                switch (m_store.goneBeforeOpening()) {
                case Store::Gone::empty:
                    break;
                case Store::Gone::asFirstListed:
                    seen.text = m_store.textOf(seen.listed.value_or(QByteArray()));
                    break;
                case Store::Gone::asLastListed:
                    seen.text = m_store.textOf(seen.lastListed);
                    break;
                case Store::Gone::readOnly:
                    seen.readOnly = true;
                    break;
                }
            return;
        }
        if (seen.readOnly)
            return;
        // Only what is shown and Talvo's own writes are the item's: a version only read before, put back by
        // its owner, is taken whole as any other program's change is.
        if (!seen.typing && bytes && !seen.shown.isEmpty() && !isOwn(seen, *bytes))
            takeFile(seen, name);
    }

    // The person opens the item: the one shown is left first.
    void show(const QString& name)
    {
        if (m_current == name)
            return;
        leaveShown();
        // Leaving it may have listed the folder again without the item.
        if (!items().contains(name) || m_awaitingListing.contains(name))
            return;
        m_store.open(name);
        open(name);
        m_current = name;
    }
    void leaveShown()
    {
        if (m_current.isEmpty())
            return;
        const QString name = std::exchange(m_current, QString());
        m_store.leave(name);
        leave(name);
        // Once left, an item the list no longer holds cannot be opened again; when another program put its
        // file back meanwhile, the next listing lists it anew, as an item never opened.
        if (m_seen.value(name).unlisted) {
            m_seen.remove(name);
            if (m_disk.contains(name))
                m_awaitingListing.insert(name);
        }
    }

    // Talvo wrote the item's text now: the file must hold it.
    void talvoWrites(const QString& name)
    {
        Seen& seen = m_seen[name];
        const std::optional<QByteArray> bytes = readFile(path(name));
        if (!bytes) {
            fail(QStringLiteral("%1 was not written").arg(name));
            return;
        }
        // Whitespace around the text is the format's.
        if (const QString text = m_store.textOf(*bytes); text.trimmed() != seen.text.trimmed())
            fail(QStringLiteral("%1 holds \"%2\", not \"%3\"").arg(name, text, seen.text));
        m_disk.insert(name, *bytes);
        seen.shown = digestOf(*bytes);
        seen.written << *bytes;
        seen.own.insert(seen.shown);
        seen.typing = false;
        seen.unlisted = false;
        m_changes.insert(name);
    }

    // The copy kept beside the item: a file new to the folder that names the item.
    QString keptCopyOf(const QString& name) const
    {
        for (const QString& file : onDisk()) {
            if (m_disk.contains(file) || file.startsWith(u'.'))
                continue;
            const QByteArray bytes = readFile(path(file)).value_or(QByteArray());
            if (m_store.isKeptCopy(file, bytes) &&
                familyIn(m_store.familyOf(file, bytes)) == m_family.value(name))
                return file;
        }
        return {};
    }

    // By value: the item shown changes to a kept copy here.
    void save(const QString name)
    {
        Seen& seen = m_seen[name];
        if (!seen.typing)
            return;
        const std::optional<QByteArray> bytes = diskOf(name);
        if (!bytes || isOwn(seen, *bytes)) {
            talvoWrites(name);
            return;
        }
        // The person's typing met another program's change: both are kept.
        const QString copyName = keptCopyOf(name);
        if (copyName.isEmpty()) {
            fail(QStringLiteral("no copy of %1 was kept beside another program's change").arg(name));
            return;
        }
        const QByteArray copyBytes = readFile(path(copyName)).value_or(QByteArray());
        if (const QString text = m_store.textOf(copyBytes); text.trimmed() != seen.text.trimmed())
            fail(QStringLiteral("the copy %1 holds \"%2\", not \"%3\"").arg(copyName, text, seen.text));
        m_family.insert(copyName, m_family.value(name));
        m_order << copyName;
        Seen& copy = m_seen[copyName];
        copy.open = true;
        copy.text = seen.text;
        copy.shown = digestOf(copyBytes);
        copy.written = {copyBytes};
        copy.own = {copy.shown};
        m_disk.insert(copyName, copyBytes);
        m_changes.insert(copyName);
        for (const QString& word : m_typedInto.keys(name))
            if (seen.text.contains(word))
                m_typedInto.insert(word, copyName);
        // The page goes on in the person's version.
        if (m_current == name)
            m_current = copyName;
        Seen& original = m_seen[name];
        original.typing = false;
        original.own.clear();
        takeFile(original, name);
        if (m_store.listsAgainOnKeepingBoth())
            listed();
    }

    // A title an item was given by a rename names the family of its first title.
    QString familyIn(const QString& title) const { return m_renamed.value(title, title); }

    // Renamed from the list: opened as it is now, then written with its new title and the text it shows.
    // Only an item listed with its file there and no typing waiting: a page's unsaved edits under a rename
    // are the page's own tests.
    void rename(const QString& name, const QString& title)
    {
        const std::optional<QByteArray> bytes = diskOf(name);
        if (!bytes || !m_seen.contains(name) || m_awaitingListing.contains(name))
            return;
        Seen& seen = m_seen[name];
        if (seen.typing || seen.unlisted)
            return;
        m_store.rename(name, title);
        if (!seen.open)
            open(name);
        else if (!seen.readOnly && !seen.shown.isEmpty() && !isOwn(seen, *bytes))
            takeFile(seen, name);
        if (seen.readOnly)
            return;
        // The person acts on what the item shows.
        if (const auto mine = m_protected.constFind(name);
            mine != m_protected.cend() && digestOf(*mine) == seen.shown)
            m_protected.remove(name);
        talvoWrites(name);
        const QString family = m_store.familyOf(name, m_disk.value(name));
        if (family != m_family.value(name))
            m_renamed.insert(family, m_family.value(name));
    }

    void leave(const QString name)
    {
        Seen& seen = m_seen[name];
        if (!seen.open || seen.readOnly)
            return;
        save(name);
        const std::optional<QByteArray> bytes = diskOf(name);
        Seen& now = m_seen[name];
        if (!bytes || now.shown.isEmpty() || digestOf(*bytes) == now.shown)
            return;
        if (now.own.contains(digestOf(*bytes)))
            talvoWrites(name);
        else
            takeFile(now, name);
    }

    QSet<QString> perform(const Step& step)
    {
        m_changes.clear();
        const QStringList names = items();
        if (names.isEmpty())
            return m_changes;
        const QString name = names[step.pick % names.size()];
        const std::optional<QByteArray> bytes = diskOf(name);
        const QString& kind = step.kind;
        // Between a quit and a start only another program acts.
        const bool person = kind == u"list" || kind == u"open" || kind == u"type" || kind == u"save" ||
                            kind == u"leave" || kind == u"quit" || kind == u"rename";
        if (person && !m_running)
            return m_changes;
        if (kind == u"list") {
            m_store.list();
            listed();
        } else if (kind == u"open") {
            show(name);
        } else if (kind == u"type") {
            show(name);
            const QString word = QStringLiteral("w%1").arg(++m_count);
            const QString into = m_current;
            if (into.isEmpty())
                return m_changes;
            m_store.type(into, word);
            Seen& seen = m_seen[into];
            if (seen.readOnly)
                return m_changes;
            // Typed while the item shows their bytes: the person changes them.
            if (const auto mine = m_protected.constFind(into);
                mine != m_protected.cend() && digestOf(*mine) == seen.shown)
                m_protected.remove(into);
            seen.text += u' ' + word;
            seen.typing = true;
            m_typedInto.insert(word, into);
            if (m_store.savesAsTyped())
                save(into);
        } else if (kind == u"save") {
            if (!m_current.isEmpty()) {
                m_store.save(m_current);
                save(m_current);
            }
        } else if (kind == u"leave") {
            leaveShown();
        } else if (kind == u"rename") {
            rename(name, QStringLiteral("Renamed%1").arg(++m_count));
        } else if (kind == u"quit" || kind == u"start") {
            if (m_running) {
                m_store.quit();
                m_running = false;
                // The item shown first: what was typed there is saved before the others are looked at.
                if (!m_current.isEmpty())
                    leave(std::exchange(m_current, QString()));
                for (const QString& each : items())
                    leave(each);
            }
            if (kind == u"start")
                start();
        } else if (kind == u"change" && bytes) {
            theirs(name, m_store.withTheirLine(*bytes, QStringLiteral("theirs%1").arg(++m_count).toUtf8()));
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
            if (m_store.needsAnItem() && m_disk.size() < 2)
                return m_changes;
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
        const QStringList found = onDisk();
        QStringList expected = m_disk.keys();
        expected.sort();
        if (found != expected)
            return QStringLiteral("the folder holds %1, not %2")
                .arg(found.join(QStringLiteral(", ")), expected.join(QStringLiteral(", ")));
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
            const QString family = m_family.value(it.value());
            for (const QString& name : found) {
                const QString text = QString::fromUtf8(readFile(path(name)).value_or(QByteArray()));
                const qsizetype count =
                    text.count(QRegularExpression(QStringLiteral("\\b%1\\b").arg(it.key())));
                if (count > 1)
                    return QStringLiteral("%1 is twice in %2").arg(it.key(), name);
                if (count == 1 && m_family.value(name) != family)
                    return QStringLiteral("%1, typed into %2, is in %3").arg(it.key(), it.value(), name);
            }
        }
        return {};
    }

    Store& m_store;
    QString m_dir;
    // The model: every file as it must be, Talvo as it must be, the item shown, and who typed what where.
    QMap<QString, QByteArray> m_disk;
    QMap<QString, Seen> m_seen;
    QString m_current;
    bool m_running = false;
    QMap<QString, QByteArray> m_protected;
    // Items a listing dropped while they were shown, whose files came back before they were left.
    QSet<QString> m_awaitingListing;
    QMap<QString, QString> m_typedInto;
    // Per file, the item it was listed as or kept a copy of.
    QHash<QString, QString> m_family;
    // A title a rename gave, to the family of the item's first title.
    QHash<QString, QString> m_renamed;
    QStringList m_order;
    QSet<QString> m_changes;
    int m_count = 0;
    QString m_failed;
};

// A store of type `S` made anew and walked through `steps`: the first broken promise, or nothing.
template <typename S>
QString walk(const QList<Step>& steps)
{
    S store;
    Walk walk(store);
    return walk.run(steps);
}

// The two test functions of every store's walk. Random walks, `cases` of them at the suite's seed; a
// shrunk failure is logged, to become a row of the store's table of sequences found before.
template <typename S>
void checkRandomWalks(const char* name, int cases)
{
    const auto property = [] {
        const QList<Step> steps = DiskModel::drawSteps(kinds);
        const QString broken = walk<S>(steps);
        RC_LOG() << DiskModel::showSteps(steps).toStdString() << "\n";
        RC_ASSERT(broken.toStdString() == std::string());
    };
    TALVO_CHECK_PROPERTY(name, cases, property);
}
// The current row of such a table: its "steps".
template <typename S>
void checkSequenceFoundBefore()
{
    QFETCH(QString, steps);
    const QString broken = walk<S>(DiskModel::parseSteps(steps));
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

} // namespace ItemStoreWalk
