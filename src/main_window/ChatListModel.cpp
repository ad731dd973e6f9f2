/*
 * Keeps a filtered copy of the folder of all chats as rows, with the loading row after the last
 * chat. Signals from the folder and its manager run the sync methods, which compare this copy with
 * the current state and tell views just the difference. m_rows maps chat pointers to rows, so it
 * has to be rebuilt with every change of m_chats, before the views are told that the change is
 * complete.
 */
#include "main_window/ChatListModel.h"

#include "chat/FolderManager.h"
#include "main_window/ListRowDelegate.h"
#include "ui/PlainText.h"

ChatListModel::ChatListModel(FolderManager& folders, QObject* parent)
    : QAbstractListModel(parent)
    , m_folders(folders)
{
    // The first state is filled in without model notifications, since no view can be attached
    // during construction.
    m_chats = listed(folders.allFolder()->chats());
    m_showsLoadingRow = folders.isLoading();
    if (const ChatPtr selected = folders.selectedChat())
        m_selectedId = selected->id();
    rebuildRows();
    watchNames();
    connect(folders.allFolder(), &Folder::chatsChanged, this, &ChatListModel::syncChats);
    connect(&folders, &FolderManager::changed, this, &ChatListModel::syncChats);
    connect(&folders, &FolderManager::isLoadingChanged, this, &ChatListModel::syncLoading);
    connect(&folders, &FolderManager::selectedChatChanged, this, &ChatListModel::syncSelection);
}

int ChatListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_chats.size()) + (m_showsLoadingRow ? 1 : 0);
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    // Past the chats there is just the loading row: with 3 chats, rows 0 to 2 are chats and row 3
    // is the loading row.
    if (index.row() >= m_chats.size()) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return tr("Loading chats...");
        case ListRowDelegate::isLoadingRole:
            return true;
        default:
            return {};
        }
    }
    const ChatPtr& chat = m_chats.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return chat->name();
    case Qt::ToolTipRole:
        return PlainText::toolTip(chat->name());
    case chatIdRole:
        return chat->id();
    case ListRowDelegate::isSelectedRole:
        return !m_selectedId.isEmpty() && chat->id() == m_selectedId;
    default:
        return {};
    }
}

bool ChatListModel::canFetchMore(const QModelIndex& parent) const
{
    if (parent.isValid())
        return false;
    const ContentLoader<ChatPtr>* loader = m_folders.chatLoader();
    // False while a page is loading, so a view that keeps asking does not request another one
    // meanwhile.
    return loader && loader->hasMoreContent() && !loader->isLoading();
}

void ChatListModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    m_folders.chatLoader()->loadNextPage();
}

bool ChatListModel::lists(const Chat& chat)
{
    return !chat.associatedNoteId() && !chat.associatedMeetingNoteId();
}

QList<ChatPtr> ChatListModel::listed(const QList<ChatPtr>& chats)
{
    QList<ChatPtr> shown;
    shown.reserve(chats.size());
    for (const ChatPtr& chat : chats) {
        if (lists(*chat))
            shown.append(chat);
    }
    return shown;
}

ChatPtr ChatListModel::chatAt(int row) const
{
    return row >= 0 && row < m_chats.size() ? m_chats.at(row) : nullptr;
}

int ChatListModel::rowOf(const QString& chatId) const
{
    for (int row = 0; row < m_chats.size(); ++row) {
        if (m_chats.at(row)->id() == chatId)
            return row;
    }
    return -1;
}

void ChatListModel::rebuildRows()
{
    m_rows.clear();
    m_rows.reserve(m_chats.size());
    for (int row = 0; row < m_chats.size(); ++row)
        m_rows.insert(m_chats.at(row).get(), row);
}

void ChatListModel::syncChats()
{
    const QList<ChatPtr> chats = listed(m_folders.allFolder()->chats());
    // The same chat objects in the same order need no model change. Stopping here matters because
    // a reset makes attached views drop their selection and current item.
    if (chats.size() == m_chats.size() &&
        std::equal(chats.begin(), chats.end(), m_chats.begin(),
                   [](const ChatPtr& a, const ChatPtr& b) { return a.get() == b.get(); }))
        return;
    const int before = int(m_chats.size());
    // True when the old rows are an unchanged beginning of the new list. From A, B to A, B, C, D,
    // rows 2 to 3 are inserted, and a loading row moves down to row 4. A chat added at the front
    // or removed leads to the reset below.
    const bool appended = chats.size() > m_chats.size() &&
                          std::equal(m_chats.begin(), m_chats.end(), chats.begin(),
                                     [](const ChatPtr& a, const ChatPtr& b) { return a.get() == b.get(); });
    if (appended) {
        // A next page: keep the rows the person is looking at and add the new ones below.
        beginInsertRows({}, before, int(chats.size()) - 1);
        m_chats = chats;
        rebuildRows();
        endInsertRows();
    } else {
        beginResetModel();
        m_chats = chats;
        rebuildRows();
        endResetModel();
    }
    watchNames();
    Q_EMIT chatCountChanged(int(m_chats.size()));
}

void ChatListModel::syncLoading()
{
    const bool loading = m_folders.isLoading();
    if (loading == m_showsLoadingRow)
        return;
    // The loading row sits right after the chats. The flag must change between the begin and end
    // calls, because rowCount() is computed from it.
    const int row = int(m_chats.size());
    if (loading) {
        beginInsertRows({}, row, row);
        m_showsLoadingRow = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_showsLoadingRow = false;
        endRemoveRows();
    }
}

void ChatListModel::syncSelection()
{
    const ChatPtr selected = m_folders.selectedChat();
    const QString id = selected ? selected->id() : QString();
    if (id == m_selectedId)
        return;
    // The old row is looked up before m_selectedId is overwritten, and the id is overwritten
    // before dataChanged goes out, because data() answers isSelectedRole from it.
    const int oldRow = m_selectedId.isEmpty() ? -1 : rowOf(m_selectedId);
    m_selectedId = id;
    // The pointer is tried first; the search by id covers a selected chat that is a different
    // object from the listed one. A chat that is not listed, such as a note's, gives -1 and is
    // skipped below.
    const int newRow = id.isEmpty() ? -1 : m_rows.value(selected.get(), rowOf(id));
    for (int row : {oldRow, newRow}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {ListRowDelegate::isSelectedRole});
    }
}

void ChatListModel::watchNames()
{
    for (const ChatPtr& chat : std::as_const(m_chats)) {
        // This method runs again after each change of the list, so without the check a chat would
        // be connected twice and announce each rename twice.
        if (m_watched.contains(chat.get()))
            continue;
        m_watched.insert(chat.get());
        const Chat* raw = chat.get();
        // A rename announces nothing else, so the row title follows the chat itself.
        connect(chat.get(), &Chat::nameChanged, this, [this, raw] {
            // The row is looked up when the rename happens, since it may have moved since
            // connecting. A chat that has left the list gives -1.
            const int row = m_rows.value(raw, -1);
            if (row >= 0)
                Q_EMIT dataChanged(index(row), index(row),
                                   {Qt::DisplayRole, Qt::AccessibleTextRole, Qt::ToolTipRole});
        });
        // The dead pointer has to go: a later chat at the same address would otherwise count as
        // watched and never be connected.
        connect(chat.get(), &QObject::destroyed, this, [this, raw] { m_watched.remove(raw); });
    }
}
