#pragma once

#include <QFrame>

class NotificationCenter;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QStandardItemModel;
class QToolButton;

// The emoji picker: a popup with a search field, one button per emoji group and a grid of emoji drawn with
// the colour emoji font. A click on an emoji is one pick: it emits emojiSelected, posts the selection
// notification once and closes the popup.
class EmojiPicker : public QFrame
{
    Q_OBJECT

public:
    explicit EmojiPicker(NotificationCenter& center, QWidget* parent = nullptr);

    // Shows the popup below `anchor`, with an empty search and the focus in the search field.
    void popup(QWidget* anchor);
    // Picks the emoji: what a click on its cell does. A closed picker picks nothing.
    void pick(const QString& emoji);

    QLineEdit* searchField() const { return m_search; }
    QListView* grid() const { return m_grid; }
    // The emoji shown with the current search, in order.
    QStringList visibleEmoji() const;

Q_SIGNALS:
    void emojiSelected(const QString& emoji);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrollToGroup(int group);

    NotificationCenter& m_center;
    QLineEdit* m_search = nullptr;
    QListView* m_grid = nullptr;
    QStandardItemModel* m_model = nullptr;
    QSortFilterProxyModel* m_filter = nullptr;
    QList<QToolButton*> m_groupButtons;
};
