#pragma once

#include <QObject>

#include <memory>

class ChatCreationService;
class ChatService;
class FolderManager;
class LocalLLMChatService;
class ModelListSource;
class ModelLoader;
class TokenManager;

// Connects the chat engine to the language-model back ends and the account: the local chat back end over the
// model loader and one-shot inference, the cloud client over the chat-completions service with the account's
// request headers, and chat creation with the folder manager. Owns the adapters.
class ChatWiring : public QObject
{
    Q_OBJECT

public:
    ChatWiring(ChatService& chats, ChatCreationService& creation, FolderManager& folderManager,
               ModelLoader& modelLoader, TokenManager& tokens, QObject* parent = nullptr);
    ~ChatWiring() override;

    // The local chat back end; its model loader is the one the chat views switch models with.
    LocalLLMChatService& localChats() const;
    // The models the server lists, for the composers' model pickers.
    ModelListSource& serverModels() const;

private:
    struct Parts;
    ChatService& m_chats;
    ChatCreationService& m_creation;
    FolderManager& m_folderManager;
    std::unique_ptr<Parts> m_parts;
};
