#pragma once

#include "Error.h"
#include "chat/ChatIndex.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <stop_token>

class QThreadPool;

// Failures of listing a chats folder, as `Error` values of the domain "ChatListing".
enum class ChatListingError
{
    notAFolder = 1,   // detail: the folder
    folderUnreadable, // detail: the lister's words
};

QString chatListingErrorMessage(ChatListingError error, const QString& detail);

// The chats of a chats folder as the chats list needs them, without their messages. Summaries come from the
// folder's index where a file is unchanged since it was indexed; every other file is read and checked whole,
// in parallel, and the index is brought up to date. The chat files stay the source of truth: an index that
// is missing, damaged or stale only costs the reading it saves.
struct ChatListing
{
    // The readable chats, one per chat id, in no particular order.
    QList<ChatSummary> chats;
    // Files that could not be read as a chat (path and reason); they are left untouched.
    QStringList skipped;
    // How many files had to be read because the index did not vouch for them.
    int filesRead = 0;

    // Lists the folder; an absent folder has no chats, a path that is not a folder is an error. Files larger
    // than maxFileBytes are not chats. Once `stop` is requested the listing ends early with no chats and
    // leaves the index as it was (at quit, nobody waits for it). The files are looked at on the threads of
    // `pool`, the global one when none is given, and on the calling thread.
    static Result<ChatListing> read(const QString& folder, qint64 maxFileBytes, std::stop_token stop = {},
                                    QThreadPool* pool = nullptr);
    // The chats as the folder's index last saw them, with the files that came or went since it was written
    // (new files are read, no other file is looked at): what can be shown before `read` has checked the
    // files, which it must do next. None when the folder has no usable index, or many files are new to it;
    // `read` reports why.
    static std::optional<ChatListing> fromIndex(const QString& folder, qint64 maxFileBytes);
    // Newest first; a chat without a creation time counts as made at now; ties by file name, since the
    // order of a directory is arbitrary.
    static void sortNewestFirst(QList<ChatSummary>& chats, const QDateTime& now);
};
