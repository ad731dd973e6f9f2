/*
 * Lays out a symbol, a wrapping text and a close button in a row, over a rounded background it
 * paints itself. The notice starts hidden; say() sets the text and shows the frame unless the text
 * is empty, while the close button only hides it and leaves text() as it was. The symbol and the
 * cross are given their colours in applyColours(), so a palette change has to run it again; the
 * background reads the palette at each paint.
 */
#include "ui/Notice.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

Notice::Notice(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("notice"));
    setAccessibleName(tr("Notice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 4, 8);
    layout->setSpacing(8);
    m_symbol = new QLabel(this);
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("noticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // With its width hint ignored, a long text wraps in the room there is instead of widening the
    // page.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_text, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("noticeClose"));
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(12, 12));
    m_close->setToolTip(tr("Close this notice"));
    m_close->setAccessibleName(tr("Close notice"));
    m_close->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QToolButton::clicked, this, &QWidget::hide);
    applyColours();
    // Hidden explicitly, it stays so when its parent is shown, until say() has something to show.
    hide();
}

void Notice::say(const QString& text)
{
    m_text->setText(text);
    m_text->setAccessibleName(text);
    setVisible(!text.isEmpty());
}

QString Notice::text() const
{
    return m_text->text();
}

void Notice::paintEvent(QPaintEvent*)
{
    // A faint wash of the accent colour with a thin edge of it: noticed, but not an alarm.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::accent(palette());
    painter.setPen(QPen(Theme::withAlpha(accent, 0.45), 1));
    painter.setBrush(Theme::withAlpha(accent, 0.1));
    // Half a pixel in, the one-pixel edge falls on whole pixels and is not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void Notice::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void Notice::applyColours()
{
    const QColor accent = Theme::accent(palette());
    m_symbol->setPixmap(
        Icons::pixmap(QStringLiteral("info.circle.fill"), QSize(14, 14), accent, devicePixelRatioF()));
    m_close->setIcon(Icons::symbol(QStringLiteral("xmark"), Theme::secondaryText(palette())));
}
