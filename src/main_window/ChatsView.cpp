#include "main_window/ChatsView.h"

#include "chat/FolderManager.h"
#include "main_window/ChatListModel.h"
#include "main_window/ChatsController.h"
#include "main_window/ColumnHeader.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "ui/Icons.h"

#include <QDialog>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

ChatsView::ChatsView(FolderManager& folders, ChatsController& controller, PopOutViewFactory popOutView,
                     QWidget* parent)
    : QWidget(parent)
    , m_folders(folders)
    , m_controller(controller)
    , m_popOutView(std::move(popOutView))
{
    setAccessibleName(tr("Chats"));
    m_header = new ColumnHeader(tr("Chats"), this);
    m_newChat = m_header->addButton(QStringLiteral("square.and.pencil"), tr("New Chat"));
    m_newChat->setProperty("newItem", true); // Ctrl+N

    m_model = new ChatListModel(folders, this);
    m_list = new QListView(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ListRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(1);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(tr("Chats list"));
    m_list->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    auto* divider = ColumnHeader::divider(this);
    layout->addWidget(divider);
    layout->addWidget(m_list, 1);

    connect(m_newChat, &QToolButton::clicked, &m_controller, &ChatsController::createNewChat);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const ChatPtr chat = m_model->chatAt(index.row()))
            m_controller.selectChat(chat);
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
    connect(m_list, &QWidget::customContextMenuRequested, this, &ChatsView::showContextMenu);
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

ChatPtr ChatsView::currentChat() const
{
    return m_model->chatAt(m_list->currentIndex().row());
}

bool ChatsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            startRename(currentChat());
            return true;
        }
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            m_controller.deleteChat(currentChat());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatsView::showContextMenu(const QPoint& position)
{
    const QModelIndex index = m_list->indexAt(position);
    const ChatPtr chat = m_model->chatAt(index.row());
    if (!chat)
        return;
    QMenu menu(this);
    menu.setAccessibleName(tr("Chat actions"));
    QAction* rename = menu.addAction(Icons::symbol(QStringLiteral("pencil")), tr("Rename"));
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    QAction* remove = menu.addAction(Icons::symbol(QStringLiteral("trash")), tr("Delete"));
    remove->setShortcut(QKeySequence(QKeySequence::Delete));
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(position));
    if (chosen == rename)
        startRename(chat);
    else if (chosen == remove)
        m_controller.deleteChat(chat);
}

void ChatsView::startRename(const ChatPtr& chat)
{
    if (!chat)
        return;
    if (m_renameDialog)
        m_renameDialog->close();
    auto* dialog = new RenameDialog(tr("Rename Chat"), tr("Chat Name"), chat->name(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<Chat> weak = chat;
    connect(dialog, &RenameDialog::renameRequested, this, [this, weak](const QString& name) {
        if (ChatPtr target = weak.lock())
            m_controller.renameChat(target, name);
    });
    m_renameDialog = dialog;
    dialog->open();
}

void ChatsView::updatePopOutSheet()
{
    const ChatPtr chat = m_folders.poppedOutChat();
    if (!chat || !m_popOutView) {
        if (m_popOutSheet)
            m_popOutSheet->close();
        return;
    }
    if (m_popOutSheet || !isVisible())
        return;
    auto* sheet = new QDialog(window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(chat->name());
    sheet->resize(popOutSheetSize);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_popOutView(chat));
    connect(sheet, &QDialog::finished, this, [this] { m_folders.setPoppedOutChat(nullptr); });
    m_popOutSheet = sheet;
    sheet->open();
}
