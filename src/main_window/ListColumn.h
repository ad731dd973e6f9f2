#pragma once

#include <QPointer>
#include <QWidget>

class ColumnHeader;
class ListRowDelegate;
class QListView;
class QToolButton;
class QVBoxLayout;
class RenameDialog;

// The middle column of a section of the main window: a header with the column's title and a button that
// makes a new item, a divider, and the list with its rows drawn by ListRowDelegate. The row actions are the
// same everywhere: F2 and the context menu's "Rename" rename the row, Delete and the menu's "Delete" delete
// it; the keys act while the list has the keyboard. A subclass says which rows take them and what renaming
// and deleting do. The Delete key is one stray press away: where the subclass names the row, it asks once
// before deleting; the menu's "Delete" does not.
class ListColumn : public QWidget
{
    Q_OBJECT

public:
    ColumnHeader* header() const { return m_header; }
    RenameDialog* renameDialog() const { return m_renameDialog; }
    // Renames the chosen row's item (F2), wherever the keyboard is in its section.
    void renameCurrentRow();

protected:
    // `list` is the subclass's own list (a QListView or QListWidget): it is set up here and shown under the
    // header. `actionsName` is the accessible name of the rows' context menu.
    ListColumn(const QString& title, const QString& newItemSymbol, const QString& newItemName,
               const QString& actionsName, QListView* list, QWidget* parent);

    QListView* listView() const { return m_list; }
    QToolButton* newItemButton() const { return m_newItem; }
    ListRowDelegate* rowDelegate() const { return m_rows; }
    // Shows `body` under the divider in place of the list; the caller then puts the list into it, among its
    // other controls.
    void setBody(QWidget* body);
    // Opens the rename dialog (only one at a time); the caller connects its renameRequested.
    RenameDialog* openRenameDialog(const QString& title, const QString& label, const QString& name);

    // Whether the context menu offers its actions on this row.
    virtual bool hasRowActions(int row) const = 0;
    // The id of the item a row shows. The Delete key's question and the context menu run while the list
    // goes on changing (a row moves when its item changes, another is added or removed): what the person
    // chose is named by its id, taken before asking, and acted on afterwards wherever it has moved.
    virtual QString itemAtRow(int row) const = 0;
    // Both do nothing when no item of that id is listed any more.
    virtual void renameItem(const QString& id) = 0;
    virtual void deleteItem(const QString& id) = 0;
    // The name the Delete key asks about before deleting this row; empty: the key deletes without asking.
    virtual QString deletedRowName(int row) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContextMenu(const QPoint& position);

    QString m_actionsName;
    ColumnHeader* m_header = nullptr;
    QToolButton* m_newItem = nullptr;
    QListView* m_list = nullptr;
    ListRowDelegate* m_rows = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QPointer<RenameDialog> m_renameDialog;
};
