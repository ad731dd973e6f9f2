/*
 * Draws a column's title bar, with the title shortened to the room it has. The full title is kept
 * apart from the label, which holds just what fits, and each resize or change of title works the
 * shortened text out again from the full one. Buttons join the same row after the title and take
 * their width from it.
 */
#include "main_window/ColumnHeader.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QPainter>

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ColumnHeader::ColumnHeader(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(height);
    m_fullTitle = title;
    m_title = new QLabel(title, this);
    m_title->setMinimumWidth(40);
    // With its size hint ignored the label can shrink to 40 pixels; otherwise a long title would
    // keep the whole column wide.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setFont(Fonts::system(14, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAccessibleName(title);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(12, 0, 8, 0);
    m_layout->addWidget(m_title, 1);
}

QString ColumnHeader::title() const
{
    return m_fullTitle;
}

void ColumnHeader::setTitle(const QString& title)
{
    m_fullTitle = title;
    m_title->setAccessibleName(title);
    elideTitle();
}

void ColumnHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    elideTitle();
}

void ColumnHeader::elideTitle()
{
    const QString shown = m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, m_title->width());
    m_title->setText(shown);
    // The full title is offered as a tooltip when it was cut, and an empty string removes the
    // tooltip once it fits again.
    m_title->setToolTip(shown == m_fullTitle ? QString() : PlainText::toolTip(m_fullTitle));
}

namespace {
class Divider : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::separator(palette())); }
};
} // namespace

QWidget* ColumnHeader::divider(QWidget* parent)
{
    auto* line = new Divider(parent);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    return line;
}

QToolButton* ColumnHeader::addButton(const QString& symbol, const QString& toolTip)
{
    auto* button = new QToolButton(this);
    button->setIcon(Icons::symbol(symbol));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    m_layout->addWidget(button);
    return button;
}
