#pragma once

#include "chat/Chat.h"
#include "main_window/ListColumn.h"
#include "main_window/RenameDialog.h"

#include <QDialog>

#include <QPointer>

#include <functional>

class ChatListModel;
class ChatsController;
class FolderManager;

class QListView;
class QToolButton;

// The middle column of the chats section: the list of chats, paged in as the person scrolls, with selection,
// rename (context menu, F2), delete (context menu, Delete) and the "New Chat" button. The chat of the pop-out
// sheet is shown while the folder manager holds one.
class ChatsView : public ListColumn
{
    Q_OBJECT

public:
    // Builds the view shown in the pop-out sheet for a chat; without one no sheet is shown.
    using PopOutViewFactory = std::function<QWidget*(const ChatPtr& chat)>;

    static constexpr QSize popOutSheetSize{450, 520};

    ChatsView(FolderManager& folders, ChatsController& controller, PopOutViewFactory popOutView = {},
              QWidget* parent = nullptr);

    QListView* list() const { return m_list; }
    ChatListModel* model() const { return m_model; }
    QToolButton* newChatButton() const { return m_newChat; }

    void startRename(const ChatPtr& chat);

Q_SIGNALS:
    // A row was clicked: its chat is the selected one and is to take the keyboard.
    void chatClicked();
    // "New Chat" was pressed: the chat it makes is to take the keyboard once it is shown.
    void newChatRequested();
    // That new chat could not be made: nothing is to take the keyboard.
    void newChatFailed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool hasRowActions(int row) const override;
    QString itemAtRow(int row) const override;
    void renameItem(const QString& id) override;
    void deleteItem(const QString& id) override;
    QString deletedRowName(int row) const override;

private:
    void onChatCountChanged();
    void updatePopOutSheet();
    void syncCurrentRow();

    FolderManager& m_folders;
    ChatsController& m_controller;
    PopOutViewFactory m_popOutView;
    ChatListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QToolButton* m_newChat = nullptr;
    QPointer<QDialog> m_popOutSheet;
    QString m_popOutSheetChat;
    bool m_syncing = false;
};
