#include "ChatWiring.h"

#include "AccountRequestAuthorizer.h"
#include "CloudChatAdapter.h"
#include "LocalInferenceAdapter.h"
#include "LocalModelLoaderAdapter.h"
#include "ServerModelList.h"

#include "account/AccountConfiguration.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatService.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "llm/ModelLoader.h"
#include "log/Log.h"

TALVO_LOGGING_CATEGORY(lcChatWiring, "ChatWiring")

namespace {

// The account service's address as the rest of the account layer uses it; without a usable one the cloud
// client answers every request with its own "invalid address" error.
QUrl accountServiceUrl()
{
    const AuthResult<QUrl> url = AccountConfiguration::serviceUrl();
    if (!url) {
        qCWarning(lcChatWiring).noquote()
            << "Cloud chat has no account service address:" << url.error().description();
        return {};
    }
    return *url;
}

} // namespace

struct ChatWiring::Parts
{
    Parts(ModelLoader& loader, TokenManager& tokens)
        : modelLoader(loader)
        , inference(loader.llmManager())
        , cloud(accountServiceUrl(), std::make_shared<AccountRequestAuthorizer>(tokens))
        , models(loader.llmManager())
        , local(&modelLoader, &inference)
    {}

    LocalModelLoaderAdapter modelLoader;
    LocalInferenceAdapter inference;
    CloudChatAdapter cloud;
    ServerModelList models;
    // Last, so it goes first: its waiting turns end before the back ends they use.
    LocalLLMChatService local;
};

ChatWiring::ChatWiring(ChatService& chats, ChatCreationService& creation, FolderManager& folderManager,
                       ModelLoader& modelLoader, TokenManager& tokens, QObject* parent)
    : QObject(parent)
    , m_chats(chats)
    , m_creation(creation)
    , m_folderManager(folderManager)
    , m_parts(std::make_unique<Parts>(modelLoader, tokens))
{
    m_chats.setLocalChatService(&m_parts->local);
    m_chats.setCloudClient(&m_parts->cloud);
    m_creation.setFolderManager(&folderManager);
    m_folderManager.setChatCreation(&m_creation);
    folderManager.start();
}

ChatWiring::~ChatWiring()
{
    m_chats.setLocalChatService(nullptr);
    m_chats.setCloudClient(nullptr);
    m_folderManager.setChatCreation(nullptr);
    m_creation.setFolderManager(nullptr);
}

LocalLLMChatService& ChatWiring::localChats() const
{
    return m_parts->local;
}

ModelListSource& ChatWiring::serverModels() const
{
    return m_parts->models;
}
