#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <vector>

class QAbstractItemView;
class TimedAnimation;

// The look of a row in the main window's lists: a rounded fill for the selected and the hovered row, an
// optional 24 px symbol column, a one-line title (primary colour when selected, secondary otherwise) and an
// optional second line, an optional emoji tile before the text, an optional red dot after the title and an
// optional red warning triangle at the trailing edge. The model says which row is selected through
// `isSelectedRole`; the view's own selection is not drawn. While the keyboard works the list, its current
// selected row also gets a thin accent outline, so that the focus stays visible; a click does not show it.
// The hover fill fades in and out as the pointer enters and leaves a row.
class ListRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum Role
    {
        isSelectedRole = Qt::UserRole + 100,
        symbolRole,    // QString: the symbol name, none when empty
        subtitleRole,  // QString: the second line, none when empty
        isLoadingRole, // bool: a "loading" row, drawn as centred secondary text
        warningRole,   // bool: a small red warning triangle at the trailing edge
        recordingRole, // bool: a red dot after the title, while a recording runs into the row's item
        emojiRole,     // QString: an emoji on a 28 px tile before the title, none when empty
    };

    struct Fills
    {
        double selectedDark = 0.15;
        double selectedLight = 0.06;
        double hoveredDark = 0.1;
        double hoveredLight = 0.05;
    };

    // With a view as `parent`, the delegate watches how the view is used, for the focus outline.
    explicit ListRowDelegate(QObject* parent = nullptr);

    // Gives the keyboard to a list for the person to work in (a section chosen in the sidebar): its current
    // row shows the outline, so the person sees where the keys go.
    static void giveKeyboard(QAbstractItemView* view);

    void setFills(const Fills& fills) { m_fills = fills; }
    void setRowHeight(int height) { m_rowHeight = height; }

    // How long the hover fill takes to fade in or out.
    static constexpr double hoverFadeSeconds = 0.15;

    // The row fill for these states on this palette (transparent for neither); `hovered` runs from 0 (not
    // hovered) to 1 (hovered) while the fill fades.
    static QColor fill(const Fills& fills, bool selected, double hovered, const QPalette& palette);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HoverFade
    {
        QPersistentModelIndex row;
        double amount = 0;
        TimedAnimation* animation = nullptr;
    };

    void setHoveredRow(const QModelIndex& row);
    void fadeHover(const QPersistentModelIndex& row, double to);
    double hoverAmount(const QModelIndex& row, const QStyleOptionViewItem& option) const;

    Fills m_fills;
    int m_rowHeight = 0;
    bool m_keyboardFocus = false; // the view was last reached or used by the keyboard
    QPersistentModelIndex m_hovered;
    std::vector<HoverFade> m_fades; // rows whose hover fill shows or is fading
};
