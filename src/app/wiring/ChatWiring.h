#pragma once

#include <QObject>

#include <memory>

class ChatCreationService;
class ChatService;
class ChatWindowOpener;
class FolderManager;
class ModelLoader;

// Connects the chat engine to the language-model back ends and the account: the local chat back end over the
// model loader and one-shot inference, the cloud client over the chat-completions service with the account's
// request headers, and chat creation with the folder manager and the pop-out window. Owns the adapters.
class ChatWiring : public QObject
{
    Q_OBJECT

public:
    ChatWiring(ChatService& chats, ChatCreationService& creation, FolderManager& folderManager,
               ModelLoader& modelLoader, ChatWindowOpener* windowOpener, QObject* parent = nullptr);
    ~ChatWiring() override;

private:
    struct Parts;
    ChatService& m_chats;
    ChatCreationService& m_creation;
    std::unique_ptr<Parts> m_parts;
};
