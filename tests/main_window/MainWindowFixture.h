#pragma once

#include "../chat/ChatTestEnvironment.h"
#include "chat/FolderManager.h"
#include "defaults/DefaultsKeys.h"
#include "main_window/SectionSelection.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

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

// A page of the controls that pass on a Return they do not use (a line edit, a box, a list), after a push
// button that counts its presses: first in the page, a dialog that holds it makes it its default.
inline QWidget* returnPassingPage(int& presses)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* button = new QPushButton(QStringLiteral("Sign Out"), page);
    QObject::connect(button, &QPushButton::clicked, page, [&presses] { ++presses; });
    layout->addWidget(button);
    auto* field = new QLineEdit(page);
    field->setObjectName(QStringLiteral("field"));
    layout->addWidget(field);
    auto* box = new QComboBox(page);
    box->setObjectName(QStringLiteral("box"));
    box->addItems({QStringLiteral("one"), QStringLiteral("two")});
    layout->addWidget(box);
    auto* list = new QListWidget(page);
    list->setObjectName(QStringLiteral("list"));
    list->addItems({QStringLiteral("one"), QStringLiteral("two")});
    list->setCurrentRow(0);
    layout->addWidget(list);
    return page;
}

// Presses Return in each control of a returnPassingPage() that took the keyboard; the names of those in which
// it pressed the button, and of those that could not take the keyboard.
inline QStringList fieldsWhereReturnPresses(QWidget* page, const int& presses)
{
    QStringList found;
    for (const QString& name : {QStringLiteral("field"), QStringLiteral("box"), QStringLiteral("list")}) {
        auto* control = page->findChild<QWidget*>(name);
        control->setFocus(Qt::TabFocusReason);
        if (!control->hasFocus()) {
            found << name + QStringLiteral(" (no keyboard)");
            continue;
        }
        const int before = presses;
        QTest::keyClick(control, Qt::Key_Return);
        if (presses != before)
            found << name;
    }
    return found;
}
