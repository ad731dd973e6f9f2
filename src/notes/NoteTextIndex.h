#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class NoteStorage;

// The notes' texts as a search looks through them, kept and searched on a thread of their own, so that no
// search reads note files on the main thread. A listed note that does not hold its text is read from its file
// once and kept in a compact searchable form (canonically composed, case-folded, compressed UTF-8), read
// again only when its file changes; a note that holds its text (opened or edited) is searched in that text.
class NoteTextIndex
{
public:
    // One note as the main thread sees it when the search is asked for.
    struct Entry
    {
        // The file a note without its text is read from.
        std::optional<QString> fileName;
        // The note's text when the note holds it; none for a note listed without it.
        std::optional<QString> heldText;
    };
    // Set to true to drop a search: its answer is then never delivered.
    using Ticket = std::shared_ptr<std::atomic_bool>;

    explicit NoteTextIndex(const NoteStorage& storage);
    ~NoteTextIndex();
    NoteTextIndex(const NoteTextIndex&) = delete;
    NoteTextIndex& operator=(const NoteTextIndex&) = delete;

    // Finds the entries whose text contains `query` under the notes list's comparison (canonically
    // equivalent, case-insensitive). `done` receives the positions of the matching entries, in order, on
    // the main thread, while `context` lives and unless the ticket was set meanwhile.
    Ticket findInTexts(QList<Entry> entries, const QString& query, QObject* context,
                       std::function<void(const QList<qsizetype>&)> done);
    // Reads the texts of these entries ahead of a search, in the background; a search asked for meanwhile
    // goes first.
    void prepare(QList<Entry> entries);

    // The form texts are compared in: canonically composed, each character case-folded, as UTF-8. One text
    // contains another under the comparison exactly when its form contains the other's.
    static QByteArray searchForm(const QString& text);

    // Waits until the searches asked for so far are done (tests, benchmarks).
    void waitForIdle();

private:
    struct Cached
    {
        qint64 modifiedNs = 0;
        qint64 size = -1;
        QByteArray form; // compressed
    };
    // The form of an entry's text; on the index's thread only.
    QByteArray formOf(const Entry& entry);
    QByteArray storedForm(const QString& fileName);

    const NoteStorage& m_storage;
    // One thread, so searches run in order and the cache needs no lock.
    QThreadPool m_pool;
    QHash<QString, Cached> m_cache;
    std::atomic_int m_searchesWaiting = 0;
    std::atomic_bool m_stopping = false;
};
