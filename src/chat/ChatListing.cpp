#include "chat/ChatListing.h"

#include "chat/ChatData.h"
#include "files/FolderEntries.h"
#include "files/RegularFile.h"
#include "log/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <future>

TALVO_LOGGING_CATEGORY(lcChatListing, "ChatListing")

namespace {

const QString kDomain = QStringLiteral("ChatListing");

std::unexpected<Error> fail(ChatListingError error, const QString& detail)
{
    return makeError(kDomain, int(error), chatListingErrorMessage(error, detail));
}

// What follows the last dot is "json", in that case.
bool isChatFileName(const QString& name)
{
    return name.endsWith(QLatin1String(".json"), Qt::CaseSensitive);
}

bool unchanged(const ChatSummary& summary, const FolderEntries::Entry& entry)
{
    return summary.size == entry.size && summary.modifiedNs == entry.modifiedNs &&
           summary.changedNs == entry.changedNs && summary.inode == entry.inode;
}

// Reads one file and checks all of it, as opening the chat would; keeps only what the list shows.
ChatSummary summarize(const QString& folder, const FolderEntries::Entry& entry, qint64 maxFileBytes)
{
    ChatSummary summary;
    summary.fileName = entry.name;
    summary.size = entry.size;
    summary.modifiedNs = entry.modifiedNs;
    summary.changedNs = entry.changedNs;
    summary.inode = entry.inode;
    const QString path = folder + u'/' + entry.name;
    const Result<QByteArray> bytes = RegularFile::read(path, folder, maxFileBytes);
    if (!bytes) {
        QString reason = bytes.error().message;
        if (reason.startsWith(path + QStringLiteral(": ")))
            reason = reason.mid(path.size() + 2);
        summary.problem = reason;
        return summary;
    }
    auto data = ChatData::decode(*bytes);
    if (!data) {
        summary.problem = data.error().message;
        return summary;
    }
    if (!ChatData::isUuidText(data->id)) {
        summary.problem = QStringLiteral("the chat id is not a valid identifier");
        return summary;
    }
    summary.id = data->id;
    summary.name = data->name;
    summary.modelName = data->modelName;
    summary.createdAt = data->createdAt;
    summary.associatedNoteId = data->associatedNoteId;
    summary.associatedMeetingNoteId = data->associatedMeetingNoteId;
    return summary;
}

// Newest first, a chat without a creation time counting as made at nowMs; ties by file name.
bool comesBefore(const ChatSummary& a, const ChatSummary& b, qint64 nowMs)
{
    const qint64 aMs = a.createdAt ? a.createdAt->toMSecsSinceEpoch() : nowMs;
    const qint64 bMs = b.createdAt ? b.createdAt->toMSecsSinceEpoch() : nowMs;
    if (aMs != bMs)
        return aMs > bMs;
    return a.fileName < b.fileName;
}

bool isSortedNewestFirst(const QList<ChatSummary>& chats,
                         qint64 nowMs = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch())
{
    return std::is_sorted(chats.cbegin(), chats.cend(), [nowMs](const ChatSummary& a, const ChatSummary& b) {
        return comesBefore(a, b, nowMs);
    });
}

// Keeps the readable chats, one per chat id, in their order, and lists the files that are not chats.
void collect(const QString& folder, QList<ChatSummary> summaries, ChatListing& listing)
{
    // Two files with one chat id (a backup copy, say): the one named after the id is the chat, or else the
    // first by name; the other is left as it is and reported, so that no save ever writes one conversation
    // over the other. Decided by name, not by the order the directory happens to list them in.
    QHash<QString, qsizetype> chosen;
    chosen.reserve(summaries.size());
    QList<std::pair<QString, QString>> duplicates; // file name, chat id
    // The chats kept are moved forward in place: thousands of them, so no second list.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < summaries.size(); ++i) {
        ChatSummary& summary = summaries[i];
        if (!summary.problem.isEmpty()) {
            listing.skipped.append(folder + u'/' + summary.fileName + QStringLiteral(": ") + summary.problem);
            continue;
        }
        const auto it = chosen.constFind(summary.id);
        if (it == chosen.constEnd()) {
            chosen.insert(summary.id, kept);
            if (kept != i)
                summaries[kept] = std::move(summary);
            ++kept;
            continue;
        }
        ChatSummary& first = summaries[*it];
        const QString canonical = summary.id + QStringLiteral(".json");
        if (first.fileName != canonical &&
            (summary.fileName == canonical || summary.fileName < first.fileName))
            std::swap(first, summary);
        duplicates.append({summary.fileName, summary.id});
    }
    summaries.resize(kept);
    listing.chats = std::move(summaries);
    // Reported once the chat of each id is known.
    for (const auto& [fileName, id] : std::as_const(duplicates))
        listing.skipped.append(folder + u'/' + fileName + QStringLiteral(": holds the same chat id as ") +
                               folder + u'/' + listing.chats.at(chosen.value(id)).fileName);
    listing.skipped.sort();
}

} // namespace

QString chatListingErrorMessage(ChatListingError error, const QString& detail)
{
    switch (error) {
    case ChatListingError::notAFolder:
        return QStringLiteral("Could not list the chats folder %1: it is not a folder").arg(detail);
    case ChatListingError::folderUnreadable:
        return QStringLiteral("Could not list the chats folder: ") + detail;
    }
    return detail;
}

Result<ChatListing> ChatListing::read(const QString& folderPath, qint64 maxFileBytes, std::stop_token stop,
                                      QThreadPool* pool)
{
    if (!pool)
        pool = QThreadPool::globalInstance();
    const QString folder = QDir::cleanPath(folderPath);
    ChatListing listing;
    const QFileInfo info(folder);
    if (!info.exists())
        return listing;
    if (!info.isDir())
        return fail(ChatListingError::notAFolder, folder);
    auto names = FolderEntries::names(folder);
    if (!names)
        return fail(ChatListingError::folderUnreadable, names.error().message);
    QList<FolderEntries::Entry> found;
    found.reserve(names->size());
    for (QString& name : *names) {
        if (isChatFileName(name))
            found.append({std::move(name)});
    }
    // One look at each file, in slices on the worker threads: thousands of them otherwise take as long as
    // everything else the listing does.
    constexpr qsizetype kSlice = 512;
    QList<qsizetype> slices;
    for (qsizetype first = 0; first < found.size(); first += kSlice)
        slices.append(first);
    FolderEntries::Entry* const entries = found.data();
    QtConcurrent::blockingMap(pool, slices, [&](qsizetype first) {
        FolderEntries::describe(folder, entries + first, std::min(kSlice, found.size() - first));
    });
    QList<FolderEntries::Entry> files;
    files.reserve(found.size());
    for (FolderEntries::Entry& entry : found) {
        // Removed since the directory was read: as if it had been removed before.
        if (entry.exists)
            files.append(std::move(entry));
    }

    QList<ChatSummary> indexedSummaries;
    QHash<QString, qsizetype> indexed; // file name, position in indexedSummaries
    bool indexUsable = false;
    bool indexSorted = true;
    auto stored = ChatIndex::load(folder);
    if (!stored) {
        Log::warning(lcChatListing(),
                     QStringLiteral("[ChatListing] Ignoring the chat index and reading every chat file: ") +
                         stored.error().message);
    } else if (*stored) {
        indexUsable = true;
        indexedSummaries = std::move(**stored);
        indexSorted = isSortedNewestFirst(indexedSummaries);
        indexed.reserve(indexedSummaries.size());
        for (qsizetype i = 0; i < indexedSummaries.size(); ++i)
            indexed.insert(indexedSummaries.at(i).fileName, i);
    }

    // Links and other non-regular entries are read each time (and usually refused); only plain files whose
    // size, times and inode are as indexed are taken from the index.
    QList<ChatSummary> summaries(files.size());
    QList<qsizetype> toRead;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FolderEntries::Entry& entry = files.at(i);
        const qsizetype at = entry.regular ? indexed.value(entry.name, -1) : -1;
        if (at >= 0 && unchanged(indexedSummaries.at(at), entry))
            summaries[i] = std::move(indexedSummaries[at]);
        else
            toRead.append(i);
    }
    ChatSummary* const out = summaries.data();
    if (!toRead.isEmpty())
        QtConcurrent::blockingMap(pool, toRead, [&](qsizetype i) {
            if (!stop.stop_requested())
                out[i] = summarize(folder, files.at(i), maxFileBytes);
        });
    if (stop.stop_requested())
        return ChatListing{};
    listing.filesRead = int(toRead.size());

    qsizetype regularFiles = 0;
    for (const FolderEntries::Entry& entry : std::as_const(files))
        regularFiles += entry.regular ? 1 : 0;
    // Every summary taken from the index is one of its entries, so equal counts mean the same entries. The
    // index keeps them newest first, as a listing made from it shows them; one kept otherwise is rewritten.
    const bool indexChanged =
        !indexUsable || listing.filesRead > 0 || indexed.size() != regularFiles || !indexSorted;
    if (indexChanged && (!files.isEmpty() || indexUsable)) {
        QList<ChatSummary> toIndex;
        toIndex.reserve(regularFiles);
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files.at(i).regular)
                toIndex.append(summaries.at(i));
        }
        sortNewestFirst(toIndex, QDateTime::currentDateTimeUtc());
        const Result<void> saved = ChatIndex::save(folder, toIndex);
        if (!saved)
            Log::warning(lcChatListing(), QStringLiteral("[ChatListing] Could not update the chat index: ") +
                                              saved.error().message);
    }

    collect(folder, std::move(summaries), listing);
    for (const QString& skipped : std::as_const(listing.skipped))
        Log::warning(
            lcChatListing(),
            QStringLiteral("[ChatStorage] Skipped a chat file that could not be read, left as it is: ") +
                skipped);

    return listing;
}

std::optional<ChatListing> ChatListing::fromIndex(const QString& folderPath, qint64 maxFileBytes)
{
    const QString folder = QDir::cleanPath(folderPath);
    // The names alone are cheap to list, and show what came or went since the index was written: the chats
    // made in the last session are listed at once, in their place. Listed beside the reading of the index.
    std::future<std::optional<QSet<QString>>> listed = std::async(std::launch::async, [&folder] {
        auto names = FolderEntries::names(folder);
        if (!names)
            return std::optional<QSet<QString>>();
        QSet<QString> chatFiles;
        chatFiles.reserve(names->size());
        for (const QString& name : std::as_const(*names)) {
            if (isChatFileName(name))
                chatFiles.insert(name);
        }
        return std::optional<QSet<QString>>(std::move(chatFiles));
    });
    auto stored = ChatIndex::load(folder);
    std::optional<QSet<QString>> names = listed.get();
    if (!stored || !*stored || !names)
        return std::nullopt;
    QSet<QString>& unindexed = *names;
    QList<ChatSummary> summaries = std::move(**stored);
    summaries.removeIf(
        [&unindexed](const ChatSummary& summary) { return !unindexed.remove(summary.fileName); });
    // A few new files are read here; many mean the index is far behind, and every file is read instead.
    constexpr qsizetype kMostNewFiles = 64;
    if (unindexed.size() > kMostNewFiles)
        return std::nullopt;
    QList<FolderEntries::Entry> added;
    for (const QString& name : std::as_const(unindexed))
        added.append({name});
    FolderEntries::describe(folder, added.data(), added.size());
    const qint64 nowMs = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch();
    const bool sorted = isSortedNewestFirst(summaries, nowMs);
    for (const FolderEntries::Entry& entry : std::as_const(added)) {
        if (!entry.exists)
            continue;
        ChatSummary summary = summarize(folder, entry, maxFileBytes);
        // Put in its place, so that the listing stays sorted.
        const auto at = sorted ? std::upper_bound(summaries.cbegin(), summaries.cend(), summary,
                                                  [nowMs](const ChatSummary& a, const ChatSummary& b) {
                                                      return comesBefore(a, b, nowMs);
                                                  })
                               : summaries.cend();
        summaries.insert(at - summaries.cbegin(), std::move(summary));
    }
    ChatListing listing;
    collect(folder, std::move(summaries), listing);
    return listing;
}

void ChatListing::sortNewestFirst(QList<ChatSummary>& chats, const QDateTime& now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // The index keeps its entries in this order, so a listing made from it is sorted already.
    if (isSortedNewestFirst(chats, nowMs))
        return;
    QList<std::pair<qint64, qsizetype>> keys;
    keys.reserve(chats.size());
    for (qsizetype i = 0; i < chats.size(); ++i)
        keys.append({chats.at(i).createdAt ? chats.at(i).createdAt->toMSecsSinceEpoch() : nowMs, i});
    std::sort(keys.begin(), keys.end(), [&chats](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return chats.at(a.second).fileName < chats.at(b.second).fileName;
    });
    QList<ChatSummary> sorted;
    sorted.reserve(chats.size());
    for (const auto& key : std::as_const(keys))
        sorted.append(std::move(chats[key.second]));
    chats = std::move(sorted);
}
