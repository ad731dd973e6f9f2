#pragma once

#include "Error.h"
#include "chat/Chat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class ChatMessageSender;
class ChatWindowOpener;
class Folder;
class FolderManager;

// Failures of creating a chat, as `Error` values of the domain "ChatCreationError".
enum class ChatCreationError
{
    serviceNotConfigured = 1,
};

struct ChatCreationRequest
{
    Folder* folder = nullptr;
    QString name;
    std::optional<QString> modelName;
    std::optional<QString> selectedText;
    std::optional<QString> prompt;
    bool popOut = false;
    std::optional<QString> associatedNoteId;
    std::optional<QString> associatedMeetingNoteId;
    // An image sent with the first message (PNG bytes), stored with it as the chat composer stores one.
    std::optional<QByteArray> imageData;
    // Notes attached to the first message as context (the composer's note dictionaries); the chat service
    // adds them as one invisible context message.
    QList<QVariantMap> notes;
    // The chat's first file is handed to the background writer and not waited for. For a chat made for a
    // page on its way to the screen, which holds nothing of the person's yet: the page is not held for a
    // flush to the disk, and a failed write is told and tried again with the chat's next save.
    bool writeInBackground = false;
};

// The one entry that creates a chat: names it, has the folder manager store it, files, selects and announces
// it, turns the prompt and the selected text into the first user message and hands that to the chat service.
class ChatCreationService : public QObject
{
    Q_OBJECT

public:
    // `sender` answers the first message of each new chat (the chat service).
    explicit ChatCreationService(ChatMessageSender& sender, QObject* parent = nullptr);

    // Fails with this until the application has given the service its folder manager.
    static Error serviceNotConfigured();

    void setFolderManager(FolderManager* manager) { m_folderManager = manager; }
    FolderManager* folderManager() const { return m_folderManager; }
    void setWindowOpener(ChatWindowOpener* opener) { m_windowOpener = opener; }

    // `done` receives the chat once it and its first message are stored and announced (about 0.1 s after the
    // first message); the chat service is asked to answer right after that.
    void createChat(const ChatCreationRequest& request, std::function<void(Result<ChatPtr>)> done);

private:
    void addChatToFolder(const ChatPtr& chat, Folder* folder);
    static void postMessageUpdates(const ChatPtr& chat);

    QPointer<FolderManager> m_folderManager;
    ChatWindowOpener* m_windowOpener = nullptr;
    ChatMessageSender& m_sender;
};
