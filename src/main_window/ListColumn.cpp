#include "main_window/ListColumn.h"

#include "main_window/ColumnHeader.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "ui/Alerts.h"
#include "ui/Icons.h"

#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

ListColumn::ListColumn(const QString& title, const QString& newItemSymbol, const QString& newItemName,
                       const QString& actionsName, QListView* list, QWidget* parent)
    : QWidget(parent)
    , m_actionsName(actionsName)
    , m_list(list)
{
    m_header = new ColumnHeader(title, this);
    m_newItem = m_header->addButton(newItemSymbol, newItemName);
    m_newItem->setProperty("newItem", true); // the main window's Ctrl+N

    m_list->setParent(this);
    // The list was made first, by the subclass; the keyboard still reaches the header's button before it.
    setTabOrder(m_newItem, m_list);
    m_rows = new ListRowDelegate(m_list);
    m_list->setItemDelegate(m_rows);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows too wide for the column are cut short with an ellipsis: nothing is left to scroll sideways to.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setMouseTracking(true);
    m_list->setSpacing(1);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    connect(m_list, &QWidget::customContextMenuRequested, this, &ListColumn::showContextMenu);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_header);
    m_layout->addWidget(ColumnHeader::divider(this));
    m_layout->addWidget(m_list, 1);
}

void ListColumn::setBody(QWidget* body)
{
    m_layout->removeWidget(m_list);
    m_layout->addWidget(body, 1);
}

RenameDialog* ListColumn::openRenameDialog(const QString& title, const QString& label, const QString& name)
{
    if (m_renameDialog)
        m_renameDialog->close();
    auto* dialog = new RenameDialog(title, label, name, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_renameDialog = dialog;
    return dialog;
}

void ListColumn::renameCurrentRow()
{
    const int row = m_list->currentIndex().row();
    if (row >= 0 && hasRowActions(row))
        renameItem(itemAtRow(row));
}

bool ListColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = m_list->currentIndex().row();
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            renameCurrentRow();
            return true;
        }
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            if (!hasRowActions(row))
                return true;
            const QString item = itemAtRow(row);
            const QString name = deletedRowName(row);
            if (!name.isNull()) {
                // The question runs the event loop: meanwhile the list may be rebuilt, or this column
                // closed and deleted (the tray's Settings… changes the page), which closes its question.
                const QPointer<ListColumn> self(this);
                if (!Alerts::askBeforeDeleting(this, name) || !self)
                    return true;
            }
            deleteItem(item);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString ListColumn::deletedRowName(int) const
{
    return {};
}

void ListColumn::showContextMenu(const QPoint& position)
{
    const int row = m_list->indexAt(position).row();
    if (!hasRowActions(row))
        return;
    // The column may be deleted while its menu is open (its page replaced), and the menu with it: then
    // nothing is left to act on.
    const QPointer<ListColumn> column(this);
    const QPointer<QMenu> menu = new QMenu(this);
    menu->setAccessibleName(m_actionsName);
    QAction* rename = menu->addAction(Icons::symbol(QStringLiteral("pencil")), tr("Rename"));
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    QAction* remove = menu->addAction(Icons::symbol(QStringLiteral("trash")), tr("Delete"));
    remove->setShortcut(QKeySequence(QKeySequence::Delete));
    const QString item = itemAtRow(row);
    QAction* chosen = menu->exec(m_list->viewport()->mapToGlobal(position));
    if (!column || !menu)
        return;
    delete menu.data();
    if (chosen == rename)
        renameItem(item);
    else if (chosen == remove)
        deleteItem(item);
}
