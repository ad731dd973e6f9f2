#pragma once

#include "Error.h"
#include "chat/Chat.h"
#include "chat/ChatData.h"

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
    struct StoredChat
    {
        ChatData data;
        QString path;
    };
    struct LoadedFiles
    {
        QList<StoredChat> chats;
        // Files that could not be read or decoded (path and reason); they are left untouched.
        QStringList skipped;
    };

    static Result<QString> chatsDirectory();
    static bool isSafeChatId(const QString& id);
    static Result<QString> chatFilePath(const QString& chatId);

    // Saves a snapshot of the chat through the background writer and waits for the write.
    static Result<void> saveChat(Chat& chat);
    // Hands a snapshot to the background writer and returns at once.
    static void saveChatLater(Chat& chat);
    // Every readable chat file; damaged ones are reported in the log and skipped.
    static Result<QList<ChatPtr>> loadChats();
    // The stored messages of the chat, [] when it has no file; fails for a file that cannot be read.
    static Result<QList<Message>> loadMessages(const Chat& chat);
    static Result<void> deleteChat(const Chat& chat);

    // File work, any thread. The reading ends early, with what it has, once `stop` is requested.
    static Result<LoadedFiles> readChatFiles(std::stop_token stop = {});
    static Result<std::optional<ChatData>> readChatFile(const QString& chatId);
    static Result<void> writeChatFile(const ChatData& data, const QString& staleFile = {},
                                      bool keepDamagedFile = false);

    // Called after the new content is written and before it replaces the old file; tests use it to stop a
    // save half-way.
    using CommitHook = std::function<void(const QString& path)>;
    static void setBeforeCommitHook(CommitHook hook);
};
