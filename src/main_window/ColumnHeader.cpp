#include "main_window/ColumnHeader.h"

#include "ui/Fonts.h"
#include "ui/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ColumnHeader::ColumnHeader(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(height);
    m_title = new QLabel(title, this);
    m_title->setFont(Fonts::system(14, QFont::DemiBold));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAccessibleName(title);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(12, 0, 8, 0);
    m_layout->addWidget(m_title, 1);
}

QString ColumnHeader::title() const
{
    return m_title->text();
}

void ColumnHeader::setTitle(const QString& title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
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
