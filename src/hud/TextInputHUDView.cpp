#include "hud/TextInputHUDView.h"

#include "chat_ui/ChatInputView.h"
#include "hud/TextInputHUDLayout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

TextInputHUDView::TextInputHUDView(ChatInputView* composer, QWidget* parent)
    : QWidget(parent)
    , m_composer(composer)
{
    setAccessibleName(tr("Ask Talvo"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    composer->setParent(this);
    composer->setFixedWidth(int(TextInputHUDLayout::width));
    layout->addWidget(composer, 0, Qt::AlignHCenter | Qt::AlignVCenter);
}

void TextInputHUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = TextInputHUDLayout::cornerRadius;
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), radius, radius);
    // No desktop blur to draw on: a nearly opaque fill of the window colour stands in for the material.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.95f);
    painter.fillPath(card, fill);
    const qreal inset = 0.4;
    QPen outline(QColor(255, 255, 255, int(255 * 0.3)), 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(outline);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius - inset,
                            radius - inset);
}

void TextInputHUDView::mousePressEvent(QMouseEvent* event)
{
    // A press on the card itself is the panel's: it moves the panel and gives the field the focus.
    event->ignore();
}
