#pragma once

#include "../chat/ChatTestEnvironment.h"
#include "chat/FolderManager.h"
#include "defaults/DefaultsKeys.h"
#include "main_window/SectionSelection.h"

#include <QSignalSpy>
#include <QTest>

// A list of dated items with a selection, standing in for the notes or the meeting notes.
class FakeSection : public SectionSelection
{
public:
    struct Item
    {
        QString id;
        QDateTime updatedAt;
    };

    bool hasSelection() const override { return !selected.isEmpty(); }
    void clearSelection() override
    {
        selected.clear();
        ++clears;
    }
    std::function<void()> selectMostRecentLater() override
    {
        const int index = mostRecentIndex(items, [](const Item& item) { return item.updatedAt; });
        if (index < 0)
            return {};
        const QString id = items.at(index).id;
        return [this, id] {
            selected = id;
        };
    }

    QList<Item> items;
    QString selected;
    int clears = 0;
};

// Chats stored on disk and a folder manager that has read them.
struct ChatWorld
{
    explicit ChatWorld(const QString& name)
        : env(name)
    {}

    ChatPtr store(const QString& name, const QDateTime& createdAt)
    {
        ChatPtr chat = Chat::create(name, QStringLiteral("gpt-4o"), {}, createdAt);
        const Result<void> saved = ChatStorage::saveChat(*chat);
        if (!saved)
            qFatal("could not store a chat");
        return chat;
    }
    // Stores `count` chats, one minute apart, the last the newest.
    void storeMany(int count)
    {
        for (int i = 0; i < count; ++i)
            store(QStringLiteral("Chat %1").arg(i), testDate(8).addSecs(60 * i));
    }
    bool startFolders()
    {
        QSignalSpy loaded(&folders, &FolderManager::localChatsLoaded);
        folders.start();
        return loaded.wait(10000);
    }
    void setSwitches(bool chat, bool notes)
    {
        env.defaults.set(DefaultsKeys::isChatEnabled, chat);
        env.defaults.set(DefaultsKeys::isNotesEnabled, notes);
    }

    ChatTestEnvironment env;
    FolderManager folders;
};
