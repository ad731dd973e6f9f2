#include "hud/TextInputHUDView.h"

#include "chat_ui/ChatInputView.h"
#include "hud/TextInputHUDLayout.h"
#include "ui/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// The card's edge, drawn over the composer so that the panel reads as a panel of its own and not as a
// message box of the window below.
class CardEdge : public QWidget
{
public:
    explicit CardEdge(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = TextInputHUDLayout::cornerRadius;
        const QRectF card(rect());
        // Where the desktop draws no shadow under the panel, a firm edge of its own stands in for it: dark
        // on a light desktop, light on a dark one.
        const QColor edge = Theme::isDark(palette())
                                ? QColor(255, 255, 255, int(255 * TextInputHUDView::edgeOpacity))
                                : QColor(0, 0, 0, int(255 * TextInputHUDView::edgeOpacity));
        painter.setPen(QPen(edge, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        // The faint light line just inside it.
        const qreal inset = 1.0 + 0.4;
        QPen outline(QColor(255, 255, 255, int(255 * 0.3)), 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        painter.setPen(outline);
        painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }
};
} // namespace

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
    m_edge = new CardEdge(this);
    m_edge->raise();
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
}

void TextInputHUDView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_edge->setGeometry(rect());
    m_edge->raise();
}

void TextInputHUDView::mousePressEvent(QMouseEvent* event)
{
    // A press on the card itself is the panel's: it moves the panel and gives the field the focus.
    event->ignore();
}
