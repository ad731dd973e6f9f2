/*
 * Keeps widgets in one box layout and switches its direction between row and column on resize. The
 * choice compares the current width with what the items need side by side, a figure that does not
 * depend on the present direction.
 */
#include "ui/StackingRow.h"

#include <QBoxLayout>

StackingRow::StackingRow(int spacing, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
}

void StackingRow::addWidget(QWidget* widget, int stretch, Qt::Alignment alignment)
{
    m_layout->addWidget(widget, stretch, alignment);
}

bool StackingRow::isStacked() const
{
    return m_layout->direction() == QBoxLayout::TopToBottom;
}

// Shown items with least widths 100, 80 and 60 and a spacing of 10 need 240 + 20 = 260. Empty
// items, such as hidden widgets, add neither width nor gap.
int StackingRow::sideBySideWidth() const
{
    const QMargins margins = m_layout->contentsMargins();
    int width = margins.left() + margins.right();
    int shown = 0;
    for (int i = 0; i < m_layout->count(); ++i) {
        QLayoutItem* item = m_layout->itemAt(i);
        if (item->isEmpty())
            continue;
        width += item->minimumSize().width();
        ++shown;
    }
    return width + m_layout->spacing() * qMax(0, shown - 1);
}

// The width is the stacked one even while the items stand side by side; otherwise a parent layout
// would not shrink the row far enough to make it stack.
QSize StackingRow::minimumSizeHint() const
{
    const QMargins margins = m_layout->contentsMargins();
    int widest = 0;
    for (int i = 0; i < m_layout->count(); ++i) {
        if (QLayoutItem* item = m_layout->itemAt(i); !item->isEmpty())
            widest = qMax(widest, item->minimumSize().width());
    }
    return {widest + margins.left() + margins.right(), m_layout->minimumSize().height()};
}

void StackingRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto direction = width() >= sideBySideWidth() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (direction != m_layout->direction()) {
        m_layout->setDirection(direction);
        updateGeometry();
    }
}
