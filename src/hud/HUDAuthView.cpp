/*
 * Builds a fixed row with a symbol on the left and a title above a subtitle beside it, then
 * answers queries about what it shows. The constructor does all the work; the getters read the
 * labels back, so they return the translated texts.
 */
#include "hud/HUDAuthView.h"

#include "hud/HUDLayout.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QBoxLayout>
#include <QLabel>

namespace {
const QString kSymbol = QStringLiteral("person.crop.circle.badge.exclamationmark");

// Changes one role in a copy of the label's palette, which keeps its other colours.
void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}
} // namespace

HUDAuthView::HUDAuthView(QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_title(new QLabel(tr("Talvo"), this))
    , m_subtitle(new QLabel(tr("Sign in to begin."), this))
{
    constexpr int symbolSize = 20;
    m_symbol->setPixmap(
        Icons::pixmap(kSymbol, QSize(symbolSize, symbolSize), Qt::white, devicePixelRatioF()));
    m_symbol->setFixedSize(symbolSize, symbolSize);
    m_title->setFont(HUDLayout::titleFont());
    m_subtitle->setFont(HUDLayout::subtitleFont());
    setTextColour(m_title, Qt::white);
    setTextColour(m_subtitle, Theme::withAlpha(Qt::white, 0.9));

    // Created without a parent; addLayout below hands it to the row, which then owns it.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(int(HUDLayout::spacing));
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(texts);
    // The stretch takes the spare width, so symbol and texts stay at the left edge.
    row->addStretch(1);
}

QString HUDAuthView::title() const
{
    return m_title->text();
}

QString HUDAuthView::subtitle() const
{
    return m_subtitle->text();
}

QString HUDAuthView::symbolName() const
{
    return kSymbol;
}
