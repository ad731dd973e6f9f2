#include "main_window/ChatsView.h"

#include "chat/FolderManager.h"
#include "main_window/ChatListModel.h"
#include "main_window/ChatsController.h"
#include "main_window/RenameDialog.h"
#include "ui/Alerts.h"
#include "ui/Sheet.h"

#include <QDialog>
#include <QListView>
#include <QToolButton>
#include <QVBoxLayout>

ChatsView::ChatsView(FolderManager& folders, ChatsController& controller, PopOutViewFactory popOutView,
                     QWidget* parent)
    : ListColumn(tr("Chats"), QStringLiteral("square.and.pencil"), tr("New Chat"), tr("Chat actions"),
                 new QListView, parent)
    , m_folders(folders)
    , m_controller(controller)
    , m_popOutView(std::move(popOutView))
{
    setAccessibleName(tr("Chats"));
    m_newChat = newItemButton();
    m_model = new ChatListModel(folders, this);
    m_list = listView();
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setAccessibleName(tr("Chats list"));

    connect(m_newChat, &QToolButton::clicked, this, &ChatsView::newChatRequested);
    connect(m_newChat, &QToolButton::clicked, &m_controller, &ChatsController::createNewChat);
    connect(&m_controller, &ChatsController::newChatFailed, this, [this](const QString& why) {
        // The promise of the keyboard goes first: the warning below waits for the person.
        Q_EMIT newChatFailed();
        if (!isVisible())
            return;
        Alerts::shared().warning(this, tr("Chat Not Created"),
                                 tr("The new chat could not be saved in Talvo's data folder (%1). Check that "
                                    "the folder exists and the disk has room, then try New Chat again.")
                                     .arg(why));
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const ChatPtr chat = m_model->chatAt(index.row())) {
            m_controller.selectChat(chat);
            // A chat chosen with the mouse is one to write in: the keyboard goes to its message box, not to
            // the list, whose letter search would open another chat with what is typed.
            Q_EMIT chatClicked();
        }
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                // Moving with the arrow keys selects too; a programmatic move does not.
                if (m_syncing || !m_list->hasFocus())
                    return;
                if (const ChatPtr chat = m_model->chatAt(index.row());
                    chat && chat != m_folders.selectedChat())
                    m_controller.selectChat(chat);
            });
    connect(m_model, &ChatListModel::chatCountChanged, this, &ChatsView::onChatCountChanged);
    connect(&m_folders, &FolderManager::selectedChatChanged, this, &ChatsView::syncCurrentRow);
    connect(&m_folders, &FolderManager::poppedOutChatChanged, this, &ChatsView::updatePopOutSheet);
    syncCurrentRow();
}

void ChatsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_controller.observeChatChanged();
    // The list takes the keyboard, so arrows, F2 and Delete work at once; a person moving through the sidebar
    // with the keyboard keeps it there.
    QWidget* focused = window()->focusWidget();
    if (!focused || !focused->inherits("QListView") || focused->accessibleName() != tr("Sections"))
        m_list->setFocus(Qt::OtherFocusReason);
    updatePopOutSheet();
}

void ChatsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_controller.removeChatChangedObserver();
}

void ChatsView::onChatCountChanged()
{
    // A different number of chats starts the list afresh: with nothing selected, the latest is chosen.
    if (isVisible())
        m_controller.selectLatestIfNone();
    syncCurrentRow();
}

void ChatsView::syncCurrentRow()
{
    const ChatPtr selected = m_folders.selectedChat();
    const int row = selected ? m_model->rowOf(selected->id()) : -1;
    m_syncing = true;
    if (row >= 0)
        m_list->selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearCurrentIndex();
    m_syncing = false;
}

bool ChatsView::hasRowActions(int row) const
{
    return m_model->chatAt(row) != nullptr;
}

QString ChatsView::itemAtRow(int row) const
{
    const ChatPtr chat = m_model->chatAt(row);
    return chat ? chat->id() : QString();
}

void ChatsView::renameItem(const QString& id)
{
    startRename(m_model->chatAt(m_model->rowOf(id)));
}

void ChatsView::deleteItem(const QString& id)
{
    const ChatPtr chat = m_model->chatAt(m_model->rowOf(id));
    if (!chat)
        return;
    m_controller.deleteChat(chat);
    // Its file could not be removed, so the chat stays listed: said, or the row would seem to come back.
    if (!chat->isDeleted())
        Alerts::shared().warning(
            this, tr("Chat Not Deleted"),
            tr("This chat could not be deleted, so it stays in the list. Nothing in it was "
               "lost."));
}

QString ChatsView::deletedRowName(int row) const
{
    const ChatPtr chat = m_model->chatAt(row);
    return chat && !chat->name().isEmpty() ? chat->name() : tr("Untitled chat");
}

void ChatsView::startRename(const ChatPtr& chat)
{
    if (!chat)
        return;
    RenameDialog* dialog = openRenameDialog(tr("Rename Chat"), tr("Chat Name"), chat->name());
    std::weak_ptr<Chat> weak = chat;
    connect(dialog, &RenameDialog::renameRequested, this, [this, weak](const QString& name) {
        if (ChatPtr target = weak.lock())
            m_controller.renameChat(target, name);
    });
    dialog->open();
}

void ChatsView::updatePopOutSheet()
{
    const ChatPtr chat = m_folders.poppedOutChat();
    // A sheet belongs to one chat: another chat popped out gets a sheet of its own. The closed sheet is let
    // go at once, as it is deleted only later.
    if (m_popOutSheet && (!chat || !m_popOutView || m_popOutSheetChat != chat->id())) {
        QDialog* old = m_popOutSheet;
        m_popOutSheet = nullptr;
        disconnect(old, &QDialog::finished, this, nullptr);
        old->close();
    }
    if (!chat || !m_popOutView || m_popOutSheet || !isVisible())
        return;
    auto* sheet = new Sheet(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(chat->name());
    std::weak_ptr<Chat> weak = chat;
    connect(chat.get(), &Chat::nameChanged, sheet, [sheet, weak] {
        if (const ChatPtr renamed = weak.lock())
            sheet->setWindowTitle(renamed->name());
    });
    sheet->resize(popOutSheetSize);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_popOutView(chat));
    connect(sheet, &QDialog::finished, this, [this] { m_folders.setPoppedOutChat(nullptr); });
    m_popOutSheet = sheet;
    m_popOutSheetChat = chat->id();
    sheet->open();
}
