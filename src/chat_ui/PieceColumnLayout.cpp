/*
 * Stacks a message's pieces from top to bottom, each at the full inner width and the height it
 * needs there. heightForWidth adds up the heights and setGeometry places the items by the same
 * rule, so the room asked for matches the room used. Results are kept per width until invalidate
 * clears them, which adding or taking an item does.
 */
#include "chat_ui/PieceColumnLayout.h"

#include <QWidget>

PieceColumnLayout::PieceColumnLayout(QWidget* parent)
    : QLayout(parent)
{}

PieceColumnLayout::~PieceColumnLayout()
{
    // takeAt returns null once the list is empty, which ends the loop. The layout owns the items,
    // not their widgets.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void PieceColumnLayout::insertWidget(int index, QWidget* widget)
{
    addChildWidget(widget);
    // An index out of range is clamped: -1 goes to the front, one past the end is appended.
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), new QWidgetItemV2(widget));
    invalidate();
}

void PieceColumnLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* PieceColumnLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int PieceColumnLayout::itemHeight(const QLayoutItem* item, int width)
{
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

int PieceColumnLayout::heightForWidth(int width) const
{
    const auto found = m_heights.constFind(width);
    if (found != m_heights.constEnd())
        return *found;
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        height += itemHeight(item, inner);
        ++shown;
    }
    // Three shown pieces of 20, 30 and 40 with spacing 6 give 90 + 2 * 6 = 102, plus the margins;
    // empty items count for neither height nor spacing.
    height += std::max(0, shown - 1) * spacing() + margins.top() + margins.bottom();
    if (m_heights.size() > 16)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

QSize PieceColumnLayout::sizeHint() const
{
    const int width = parentWidget() ? std::max(parentWidget()->width(), 200) : 200;
    return QSize(width, heightForWidth(width));
}

QSize PieceColumnLayout::minimumSize() const
{
    return QSize(40, 0);
}

void PieceColumnLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    for (QLayoutItem* item : std::as_const(m_items)) {
        if (item->isEmpty())
            continue;
        const int height = itemHeight(item, area.width());
        item->setGeometry(QRect(area.x(), y, area.width(), height));
        y += height + spacing();
    }
}

void PieceColumnLayout::invalidate()
{
    m_heights.clear();
    QLayout::invalidate();
}
