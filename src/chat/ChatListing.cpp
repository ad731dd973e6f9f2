#include "chat/ChatListing.h"

#include "chat/ChatData.h"
#include "files/FolderEntries.h"
#include "files/RegularFile.h"
#include "log/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcChatListing, "ChatListing")

namespace {

const QString kDomain = QStringLiteral("ChatListing");

bool isChatFileName(const QString& name)
{
    return name.endsWith(QLatin1String("json"), Qt::CaseSensitive) &&
           QFileInfo(name).suffix() == QLatin1String("json");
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
    const QString path = QDir(folder).filePath(entry.name);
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

} // namespace

Result<ChatListing> ChatListing::read(const QString& folder, qint64 maxFileBytes)
{
    ChatListing listing;
    const QFileInfo info(folder);
    if (!info.exists())
        return listing;
    if (!info.isDir())
        return makeError(
            kDomain, 1, QStringLiteral("Could not list the chats folder %1: it is not a folder").arg(folder));
    auto entries = FolderEntries::list(folder);
    if (!entries)
        return makeError(kDomain, 2,
                         QStringLiteral("Could not list the chats folder: ") + entries.error().message);
    // Name order, so that which of two files with one chat id is reported does not depend on the directory.
    QList<FolderEntries::Entry> files;
    files.reserve(entries->size());
    for (FolderEntries::Entry& entry : *entries) {
        if (isChatFileName(entry.name))
            files.append(std::move(entry));
    }
    std::sort(files.begin(), files.end(),
              [](const FolderEntries::Entry& a, const FolderEntries::Entry& b) { return a.name < b.name; });

    QHash<QString, ChatSummary> indexed;
    bool indexUsable = false;
    auto stored = ChatIndex::load(folder);
    if (!stored) {
        Log::warning(lcChatListing(),
                     QStringLiteral("[ChatListing] Ignoring the chat index and reading every chat file: ") +
                         stored.error().message);
    } else if (*stored) {
        indexUsable = true;
        indexed.reserve((*stored)->size());
        for (ChatSummary& summary : **stored)
            indexed.insert(summary.fileName, std::move(summary));
    }

    // Links and other non-regular entries are read each time (and usually refused); only plain files whose
    // size, times and inode are as indexed are taken from the index.
    QList<ChatSummary> summaries(files.size());
    QList<qsizetype> toRead;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FolderEntries::Entry& entry = files.at(i);
        const auto it = indexed.constFind(entry.name);
        if (entry.regular && it != indexed.constEnd() && unchanged(*it, entry))
            summaries[i] = *it;
        else
            toRead.append(i);
    }
    ChatSummary* const out = summaries.data();
    QtConcurrent::blockingMap(toRead,
                              [&](qsizetype i) { out[i] = summarize(folder, files.at(i), maxFileBytes); });
    listing.filesRead = int(toRead.size());

    QList<ChatSummary> toIndex;
    toIndex.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files.at(i).regular)
            toIndex.append(summaries.at(i));
    }

    // Two files with one chat id (a backup copy, say): the one named after the id is the chat; the other is
    // left as it is and reported, so that no save ever writes one conversation over the other.
    QHash<QString, qsizetype> chosen;
    listing.chats.reserve(summaries.size());
    for (ChatSummary& summary : summaries) {
        const QString path = QDir(folder).filePath(summary.fileName);
        if (!summary.problem.isEmpty()) {
            listing.skipped.append(path + QStringLiteral(": ") + summary.problem);
            continue;
        }
        const bool canonical = summary.fileName == summary.id + QStringLiteral(".json");
        const auto it = chosen.constFind(summary.id);
        if (it == chosen.constEnd()) {
            chosen.insert(summary.id, listing.chats.size());
            listing.chats.append(std::move(summary));
            continue;
        }
        ChatSummary& kept = listing.chats[*it];
        if (canonical)
            std::swap(kept, summary);
        listing.skipped.append(QDir(folder).filePath(summary.fileName) +
                               QStringLiteral(": holds the same chat id as ") +
                               QDir(folder).filePath(kept.fileName));
    }
    for (const QString& skipped : std::as_const(listing.skipped))
        Log::warning(
            lcChatListing(),
            QStringLiteral("[ChatStorage] Skipped a chat file that could not be read, left as it is: ") +
                skipped);

    const bool indexChanged = !indexUsable || listing.filesRead > 0 || indexed.size() != toIndex.size();
    if (indexChanged && (!files.isEmpty() || indexUsable)) {
        const Result<void> saved = ChatIndex::save(folder, toIndex);
        if (!saved)
            Log::warning(lcChatListing(), QStringLiteral("[ChatListing] Could not update the chat index: ") +
                                              saved.error().message);
    }
    return listing;
}
