#pragma once

#include "Error.h"
#include "chat/Chat.h"
#include "chat/ChatData.h"
#include "chat/ChatListing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

// The store of chat files, one JSON file per chat in "Talvo/LocalChats" under the data folder. Stateless; the
// file operations are safe from any thread, the Chat operations run on the main thread. A chat's file is
// named after its id only when the id is a well-formed UUID, so nothing read from a file can steer a write
// or a removal outside the chats folder.
class ChatStorage
{
public:
    static Result<QString> chatsDirectory();
    static bool isSafeChatId(const QString& id);
    static Result<QString> chatFilePath(const QString& chatId);

    // Saves a snapshot of the chat through the background writer and waits for the write.
    static Result<void> saveChat(Chat& chat);
    // Hands a snapshot to the background writer and returns at once.
    static void saveChatLater(Chat& chat);
    // Every readable chat, its messages left in its file until they are asked for; damaged files are reported
    // in the log and skipped.
    static Result<QList<ChatPtr>> loadChats();
    // A chat of the list, made on the main thread from its summary; its messages are read when first asked
    // for.
    static ChatPtr chatFromSummary(const ChatSummary& summary, const QDateTime& now, const QString& folder);
    // The stored messages of the chat, [] when it has no file; fails for a file that cannot be read. Reads
    // the file the chat was read from, or the one named after its id.
    static Result<QList<Message>> loadMessages(const Chat& chat);
    // The same for a chat known by its id and the file it was read from; safe on any thread.
    static Result<QList<Message>> loadMessages(const QString& chatId, const QString& sourcePath);
    // The whole stored chat, as loadMessages finds it; none when it has no file.
    static Result<std::optional<ChatData>> loadChatData(const QString& chatId, const QString& sourcePath);
    static Result<void> deleteChat(const Chat& chat);

    // File work, any thread.
    // The chats of the chats folder without their messages, through the folder's index. The reading ends
    // early, with nothing, once `stop` is requested. The files are looked at on `pool`'s threads, the global
    // pool's when none is given.
    static Result<ChatListing> listChatFiles(std::stop_token stop = {}, QThreadPool* pool = nullptr);
    // The chats of the chats folder as its index last saw them, with the files new to it read; none without
    // a usable index. listChatFiles checks them.
    static std::optional<ChatListing> listIndexedChats();
    // The chat stored at path, which must lie in the chats folder.
    static Result<ChatData> readChatFileAt(const QString& path);
    static Result<std::optional<ChatData>> readChatFile(const QString& chatId);
    static Result<void> writeChatFile(const ChatData& data, const QString& staleFile = {},
                                      bool keepDamagedFile = false);

    // Called after the new content is written and before it replaces the old file; tests use it to stop a
    // save half-way.
    using CommitHook = std::function<void(const QString& path)>;
    static void setBeforeCommitHook(CommitHook hook);
};
