/*
 * Draws the card of the overlay: a bold title above the selected text, which wraps and scrolls
 * vertically. The constructor sets up labels, scroll area and layout once. Background and border
 * are painted by hand on a translucent widget, which keeps the area outside the rounded corners
 * clear.
 */
#include "hud/SelectedTextView.h"

#include "log/Log.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

TALVO_LOGGING_CATEGORY(lcSelectedTextView, "SelectedTextView")

SelectedTextView::SelectedTextView(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_title(new QLabel(tr("Selected Text"), this))
    , m_body(new QLabel(text))
    , m_scroll(new QScrollArea(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_title->setFont(Fonts::system(14, QFont::Bold));

    m_body->setFont(Fonts::system(14));
    // Without this the label guesses the format: a selection such as "<b>x</b>" would lose its
    // tags and show a bold x.
    m_body->setTextFormat(Qt::PlainText);
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_body->setContentsMargins(16, 0, 16, 0);
    m_body->setAutoFillBackground(false);

    m_scroll->setWidget(m_body);
    // The label takes the viewport's width, which is what its word wrap works against. With the
    // horizontal scroll bar off, text running past that width could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setMaximumHeight(kMaximumTextHeight);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 12, 16, 0);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);

    auto* textRow = new QHBoxLayout;
    textRow->setContentsMargins(5, 0, 5, 12);
    textRow->addWidget(m_scroll);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(10);
    column->addStretch(1);
    column->addLayout(titleRow);
    column->addLayout(textRow);
    column->addStretch(1);
}

void SelectedTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(card, Theme::withAlpha(Theme::windowBackground(palette()), 0.98));
    constexpr qreal line = 0.8;
    QPainterPath border;
    // A pen draws centred on its path. Moving the path in by half the line, 0.4 px, keeps the
    // whole 0.8 px stroke inside the widget, and the radius shrinks with it from 18 to 17.6.
    border.addRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2),
                          kCornerRadius - line / 2, kCornerRadius - line / 2);
    painter.setPen(QPen(Theme::withAlpha(Theme::primaryText(palette()), 0.3), line));
    painter.drawPath(border);
}

void SelectedTextView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Log::userContent(lcSelectedTextView(), QStringLiteral("📝 SelectedTextView: View appeared with text: ") +
                                               m_text.left(20) + QStringLiteral("..."));
}
