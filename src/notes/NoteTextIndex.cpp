#include "notes/NoteTextIndex.h"

#include "notes/NoteStorage.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <cstring>
#include <sys/stat.h>

namespace {

// What a file is known by between two searches: its change time and size.
std::optional<std::pair<qint64, qint64>> fileStamp(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair{qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_size)};
}

bool contains(const QByteArray& text, const QByteArray& part)
{
    return part.isEmpty() ||
           (text.size() >= part.size() &&
            memmem(text.constData(), size_t(text.size()), part.constData(), size_t(part.size())) != nullptr);
}

} // namespace

NoteTextIndex::NoteTextIndex(const NoteStorage& storage)
    : m_storage(storage)
{
    m_pool.setMaxThreadCount(1);
}

NoteTextIndex::~NoteTextIndex()
{
    m_stopping = true;
    m_pool.clear();
    m_pool.waitForDone();
}

QByteArray NoteTextIndex::searchForm(const QString& text)
{
    QString folded = text.normalized(QString::NormalizationForm_C);
    // Character by character, as the case-insensitive comparison of two texts folds them: a letter outside
    // the basic plane stays outside it, so the form keeps its length in UTF-16.
    char16_t* data = reinterpret_cast<char16_t*>(folded.data());
    const qsizetype size = folded.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (QChar::isHighSurrogate(data[i]) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
            const char32_t point = QChar::toCaseFolded(QChar::surrogateToUcs4(data[i], data[i + 1]));
            if (QChar::requiresSurrogates(point)) {
                data[i] = QChar::highSurrogate(point);
                data[i + 1] = QChar::lowSurrogate(point);
            }
            ++i;
        } else {
            data[i] = char16_t(QChar::toCaseFolded(char32_t(data[i])));
        }
    }
    return folded.toUtf8();
}

QByteArray NoteTextIndex::storedForm(const QString& fileName)
{
    const auto path = m_storage.pathOfFileName(fileName);
    if (!path)
        return {};
    // Taken before the read: a file changed while it is read is read again by the next search.
    const auto stamp = fileStamp(*path);
    auto cached = m_cache.constFind(fileName);
    if (stamp && cached != m_cache.constEnd() && cached->modifiedNs == stamp->first &&
        cached->size == stamp->second)
        return qUncompress(cached->form);
    // A file that cannot be read whole offers no text to find, as its note shows none.
    const Result<QString> content = m_storage.readContent(fileName);
    const QByteArray form = content ? searchForm(*content) : QByteArray();
    if (stamp)
        m_cache.insert(fileName, {stamp->first, stamp->second, qCompress(form, 1)});
    else
        m_cache.remove(fileName);
    return form;
}

QByteArray NoteTextIndex::formOf(const Entry& entry)
{
    if (entry.heldText)
        return searchForm(*entry.heldText);
    return entry.fileName ? storedForm(*entry.fileName) : QByteArray();
}

NoteTextIndex::Ticket NoteTextIndex::findInTexts(QList<Entry> entries, const QString& query, QObject* context,
                                                 std::function<void(const QList<qsizetype>&)> done)
{
    Ticket ticket = std::make_shared<std::atomic_bool>(false);
    QPointer<QObject> receiver(context);
    ++m_searchesWaiting;
    m_pool.start([this, entries = std::move(entries), form = searchForm(query), ticket, receiver,
                  done = std::move(done)] {
        --m_searchesWaiting;
        QList<qsizetype> found;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (*ticket || m_stopping)
                return;
            if (contains(formOf(entries.at(i)), form))
                found.append(i);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || *ticket)
            return;
        // Whether the receiver still lives is asked on the main thread only.
        QMetaObject::invokeMethod(
            app,
            [receiver, ticket, found, done] {
                if (receiver && !*ticket)
                    done(found);
            },
            Qt::QueuedConnection);
    });
    return ticket;
}

void NoteTextIndex::prepare(QList<Entry> entries)
{
    m_pool.start([this, entries = std::move(entries)] {
        for (const Entry& entry : entries) {
            // A search waiting goes first; it reads what is still missing itself.
            if (m_searchesWaiting > 0 || m_stopping)
                return;
            if (!entry.heldText && entry.fileName)
                storedForm(*entry.fileName);
        }
    });
}

void NoteTextIndex::waitForIdle()
{
    m_pool.waitForDone();
}
