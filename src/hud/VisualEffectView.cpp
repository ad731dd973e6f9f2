/*
 * Paints a widget as one translucent rectangle whose colour and opacity follow from its material,
 * blending mode and palette. The setters store a value and schedule a repaint; the fill is worked
 * out afresh at each paint, so no cached colour can go stale.
 */
#include "hud/VisualEffectView.h"

#include "ui/Theme.h"

#include <QPainter>

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
    , m_blendingMode(blendingMode)
{
    // Keeps Qt from filling an opaque background first, which would show through the fill in place
    // of what lies below.
    setAttribute(Qt::WA_TranslucentBackground);
}

void VisualEffectView::setMaterial(Material material)
{
    if (m_material == material)
        return;
    m_material = material;
    update();
}

void VisualEffectView::setBlendingMode(BlendingMode mode)
{
    if (m_blendingMode == mode)
        return;
    m_blendingMode = mode;
    update();
}

QColor VisualEffectView::fillColor(Material material, BlendingMode mode, const QPalette& palette)
{
    QColor base = Theme::windowBackground(palette);
    double opacity = 0.85;
    switch (material) {
    case Material::selection:
        base = Theme::accent(palette);
        opacity = 0.6;
        break;
    case Material::menu:
    case Material::popover:
    case Material::toolTip:
        opacity = 0.92;
        break;
    case Material::hudWindow:
    case Material::fullScreenUI:
        base = Theme::isDark(palette) ? QColor(30, 30, 30) : QColor(240, 240, 240);
        opacity = 0.8;
        break;
    case Material::contentBackground:
        base = Theme::controlBackground(palette);
        opacity = 0.9;
        break;
    case Material::sidebar:
    case Material::underWindowBackground:
    case Material::underPageBackground:
        opacity = 0.75;
        break;
    // titlebar, headerView, sheet and windowBackground keep the window background at 0.85.
    default:
        break;
    }
    // Blending behind the window shows more of what lies below it.
    if (mode == BlendingMode::behindWindow)
        opacity -= 0.05;
    // Opacity stays between 0.55 (selection behind the window) and 0.92 (menu within it); a menu
    // behind the window gets 0.92 - 0.05 = 0.87.
    return Theme::withAlpha(base, opacity);
}

void VisualEffectView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), fillColor(m_material, m_blendingMode, palette()));
}
