/*
 * Places the title at the left and paints in two layers, the base class's material and then the
 * translucent window colour; the label is a child widget, so it is drawn after both and stays
 * unveiled.
 */
#include "settings/SettingsHeaderBar.h"

#include "settings/SettingsStyle.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int pageMargin = 16;
} // namespace

SettingsHeaderBar::SettingsHeaderBar(const QString& title, QWidget* parent)
    : VisualEffectView(Material::hudWindow, BlendingMode::behindWindow, parent)
{
    m_title = SettingsStyle::label(title, SettingsStyle::TextStyle::headline, this);
    auto* row = new QHBoxLayout(this);
    // Comes to 28 at the sides, 16 above and 8 below, so the title sits below the middle.
    row->setContentsMargins(pageMargin + 12, 8 + 8, pageMargin + 12, 8);
    row->addWidget(m_title);
    row->addStretch(1);
}

void SettingsHeaderBar::paintEvent(QPaintEvent* event)
{
    VisualEffectView::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), Theme::withAlpha(Theme::windowBackground(palette()), veilOpacity));
}
