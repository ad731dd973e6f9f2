#pragma once

#include "chat_ui/ChatUiContext.h"
#include "llm/LLMManager.h"

// The downloaded models as the model server lists them, for the composers' model pickers.
class ServerModelList : public ModelListSource
{
public:
    explicit ServerModelList(LLMManager& manager)
        : m_manager(manager)
    {}

    QStringList downloadedModels() const override { return m_manager.downloadedModels(); }
    void refreshDownloadedModels() override { m_manager.refreshDownloadedModels(); }
    void observeChanges(QObject* context, std::function<void()> changed) override
    {
        QObject::connect(&m_manager, &LLMManager::downloadedModelsChanged, context, std::move(changed));
    }

private:
    LLMManager& m_manager;
};
