#pragma once

#include "Error.h"
#include "chat/Chat.h"
#include "chat/ContentLoader.h"
#include "chat/Folder.h"
#include "chat/StoredChats.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class ChatCreationService;
struct ChatListing;

// The one owner of the chats held in memory: the folder of all chats, the selected chat, the chat of the
// pop-out window and the loader that pages the stored chats into the chat list. Main thread only.
//
// The stored chats are kept newest first, without their messages until one is opened, as the page source; the
// folder of all chats shows the chats created or synchronised since start-up followed by the pages loaded so
// far, so paging reaches every chat.
//
// At start the chats are listed from the chats folder's index, which is quick, and then checked against their
// files in the background: a chat whose file changed, appeared or went since the index was written is brought
// in step then, unless it was changed in memory meanwhile (memory is newer, and is what gets saved).
class FolderManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    explicit FolderManager(QObject* parent = nullptr);
    ~FolderManager() override;

    // What makes the chat of a model switch; without it the switch fails.
    void setChatCreation(ChatCreationService* creation) { m_chatCreation = creation; }

    const QList<Folder*>& folders() const { return m_folders; }
    Folder* allFolder() const { return m_allFolder; }
    ChatPtr selectedChat() const { return m_selectedChat; }
    void setSelectedChat(const ChatPtr& chat);
    ChatPtr poppedOutChat() const { return m_poppedOutChat; }
    void setPoppedOutChat(const ChatPtr& chat);
    bool isLoading() const { return m_isLoading; }
    // True from a start, or a sign-out, until the stored chats are listed (`localChatsLoaded`): a look-up
    // of a chat by what it is linked to would not see them yet.
    bool storedChatsPending() const { return m_storedChatsPending; }
    ContentLoader<ChatPtr>* chatLoader() const { return m_chatLoader.get(); }

    // Reads the stored chats (off the main thread) and loads the first page; `localChatsLoaded` follows, and
    // `storedChatsChecked` once the listed chats are known to match their files.
    void start();
    void selectChat(const ChatPtr& chat);
    // Merges the stored messages of the chat into memory, at most once per chat in 2.0 s. The file is read
    // off the main thread; `chatSynchronized` follows.
    void synchronizeChat(const ChatPtr& chat);
    void deleteChat(const ChatPtr& chat);
    void clearAllData();
    // The local default model when local models are on and preferred, else the default cloud model.
    static QString defaultModelForNewChats();
    // Without a model name the chat takes the model new chats start on. Its file is written before it is
    // handed back; with `waitForFile` false it is only handed to the background writer.
    Result<ChatPtr> addNewChat(const QString& name, const std::optional<QString>& modelName = {},
                               const std::optional<QString>& associatedNoteId = {},
                               const std::optional<QString>& associatedMeetingNoteId = {},
                               bool waitForFile = true);
    // Makes a chat for another model with the old chat's messages and note links and puts it in the old
    // chat's place; the old chat and its file go. `done` receives the new chat or the failure.
    void convertChatToNewModel(const ChatPtr& chat, const QString& modelName,
                               std::function<void(Result<ChatPtr>)> done);

    // A chat held in memory or stored, by id; none when unknown.
    ChatPtr findChat(const QString& chatId) const;
    // Every chat known: the folder of all chats first, then stored chats not paged in yet. Makes every
    // stored chat: not for a road a person takes.
    QList<ChatPtr> knownChats() const;
    // The known chats that may belong to the note, in the order of knownChats: linked to it, its id in
    // their name, or a system message "Note context: <id>" among the messages in memory. Stored chats are
    // found through the index's note links: only those are made, and no chat file is read.
    QList<ChatPtr> chatsForNote(const QString& noteId) const;
    static bool mayBelongToNote(const Chat& chat, const QString& noteId);
    // How many stored chats have been made into chat objects so far.
    qsizetype storedChatsMade() const { return m_storedChats.madeChats().size(); }
    // Lists the chats folder off the main thread and hands `done` (on the main thread, while context lives)
    // the chats whose files are new to this process: neither listed, nor in memory, nor deleted.
    void findChatsNewToTheProcess(QObject* context, std::function<void(QList<ChatPtr>)> done);
    // The chat of that id as findChat gives it, else read from its file off the main thread; `done` gets
    // none when there is no readable file.
    void findOrReadChat(const QString& chatId, QObject* context, std::function<void(ChatPtr)> done);
    // The known chats with a message for which matches holds, in the order of knownChats. Chats whose
    // messages are not in memory are read from their files in parallel and not kept, so matches must be
    // safe to call from several threads at once.
    QList<ChatPtr> chatsWithMessage(const std::function<bool(const Message&)>& matches) const;

Q_SIGNALS:
    void foldersChanged();
    void selectedChatChanged();
    void poppedOutChatChanged();
    void isLoadingChanged();
    // Sent after the stored chats were read and the first page loaded.
    void localChatsLoaded();
    // Sent when the stored chats listed at start are known to match their files: right after
    // `localChatsLoaded` when every file was read, else once the files were checked against the index.
    void storedChatsChecked();
    // Sent whenever the manager changed in a way the views should redraw.
    void changed();
    // Sent when a synchronisation of the chat has read its file and merged what others wrote.
    void chatSynchronized(const QString& chatId);

private:
    void addListedChats(QList<ChatSummary> listed, const QDateTime& now);
    void checkListedChats();
    void applyCheckedChats(QList<ChatSummary> inFiles);
    // False when the file could not be read.
    bool mergeStoredMessages(const ChatPtr& chat, const QList<Message>& handedOver,
                             const Result<QList<Message>>& stored, const QString& tag);
    void onItemsLoaded(const QList<ChatPtr>& loaded);
    void setLoading(bool loading);
    void reloadAfterSignIn();

    Folder* m_allFolder = nullptr;
    QList<Folder*> m_folders;
    ChatPtr m_selectedChat;
    ChatPtr m_poppedOutChat;
    bool m_isLoading = false;
    std::unique_ptr<ContentLoader<ChatPtr>> m_chatLoader;
    // Made into chats as the list pages through them; mutable since finding a chat makes it.
    mutable StoredChats m_storedChats;
    QHash<QString, double> m_lastSynchronized;
    bool m_loadingStored = false;
    bool m_storedChatsPending = false;
    // Chats deleted in this session: a check of the files that began before a delete does not bring it back.
    QSet<QString> m_deletedIds;
    // The pages loaded before the loader loads them again in a new order; what drops out of them waits for
    // its page instead of staying at the front.
    QList<ChatPtr> m_replacedPages;
    // Counts sign-outs, so that a check started before one is not applied after it.
    int m_signOuts = 0;
    // Ends the reading of stored chats when the manager goes: the application waits for its worker threads.
    std::stop_source m_stopLoading;
    ChatCreationService* m_chatCreation = nullptr;
    // The chats folder is read here, not on the global pool that the rest of the start shares; its
    // destructor waits for the reading, which the stop above cuts short.
    QThreadPool m_readers;
    // Reads the file of a chat being synchronised; its own, so a long listing never holds it up.
    QThreadPool m_synchronizers;
};
