#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the chats list needs of one chat file, and how the file looked when it was read, so that a later
// listing can tell whether the file changed since.
struct ChatSummary
{
    // The file's name inside the chats folder.
    QString fileName;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;

    QString id;
    QString name;
    QString modelName;
    std::optional<QDateTime> createdAt;
    std::optional<QString> associatedNoteId;
    std::optional<QString> associatedMeetingNoteId;
    // Why the file is not a readable chat; empty for a good one. Kept so that a damaged file is reported at
    // every listing without being decoded again while it stays as it is.
    QString problem;

    friend bool operator==(const ChatSummary&, const ChatSummary&) = default;
};

// Failures of the chat summaries cache, as `Error` values of the domain "ChatIndex".
enum class ChatIndexError
{
    damaged = 1, // detail: what is wrong
    readFailed,  // detail: the reader's words
    writeFailed, // detail: the file system's words
};

QString chatIndexErrorMessage(ChatIndexError error, const QString& detail);

// The cache of chat summaries kept beside the chat files. It is derived from them and never the only copy:
// whatever it holds is checked against each file's size and times before it is used, and a file that does
// not check out is read again. Its bytes end in a digest, so a cut-off or damaged cache is refused whole.
namespace ChatIndex {

// The cache's name inside the chats folder; it does not end in ".json", so it is never taken for a chat.
QString fileName();

QByteArray encode(const QList<ChatSummary>& summaries);
// Fails for anything encode did not write: another version, a wrong digest, cut-off or surplus bytes.
Result<QList<ChatSummary>> decode(const QByteArray& bytes);

// Reads the cache of the folder; none when there is no cache file, an error when it cannot be used.
Result<std::optional<QList<ChatSummary>>> load(const QString& folder);
// Replaces the cache of the folder at once (a reader sees the old or the new one), readable by the owner
// alone.
Result<void> save(const QString& folder, const QList<ChatSummary>& summaries);

} // namespace ChatIndex
