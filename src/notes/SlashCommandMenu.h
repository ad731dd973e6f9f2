#pragma once

#include "notes/SlashCommand.h"

#include <QFrame>

class QLineEdit;
class QListWidget;
class QListWidgetItem;

// The pop-up of block types shown under a typed "/": a search field that takes the keyboard and filters as
// the user types, section headers, and two-line items (title and description). Enter or a click chooses,
// Escape or a click elsewhere dismisses it. What was typed into the search is the person's words when no
// block is chosen: a space or Enter after a search that names no block closes the menu, and every close
// without a choice hands what was typed (with that space or line break) back, for the note to keep.
class SlashCommandMenu : public QFrame
{
    Q_OBJECT

public:
    explicit SlashCommandMenu(QWidget* parent = nullptr);

    // Shows the menu with its top-left corner at a global position.
    void popup(const QPoint& globalPosition);
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    // The commands listed now, in order.
    QList<SlashCommand> listedCommands() const;
    // Chooses the listed command at the row of a command (headers skipped); for tests and keyboard use.
    void chooseCurrent();

Q_SIGNALS:
    void commandChosen(const SlashCommand& command);
    // Closed without a choice; `typed` is what went into the search field meanwhile.
    void dismissed(const QString& typed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void applyPalette();
    void moveSelection(int step);
    void choose(QListWidgetItem* item);

    QLineEdit* m_search = nullptr;
    QFrame* m_searchRule = nullptr;
    QListWidget* m_list = nullptr;
    bool m_chosen = false;
    // A line break that closed the menu, handed back after the search text.
    QString m_closingBreak;
};
