#pragma once

#include <QWidget>

// A translucent backdrop. X11 has no general blur behind windows, so each material is a translucent fill in
// the window colour of the scheme; the effect never turns inactive with the window.
class VisualEffectView : public QWidget
{
    Q_OBJECT

public:
    enum class Material
    {
        titlebar,
        selection,
        menu,
        popover,
        sidebar,
        headerView,
        sheet,
        windowBackground,
        hudWindow,
        fullScreenUI,
        toolTip,
        contentBackground,
        underWindowBackground,
        underPageBackground
    };
    Q_ENUM(Material)
    enum class BlendingMode
    {
        behindWindow,
        withinWindow
    };
    Q_ENUM(BlendingMode)

    VisualEffectView(Material material, BlendingMode blendingMode, QWidget* parent = nullptr);

    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    // Both update this same widget in place.
    void setMaterial(Material material);
    void setBlendingMode(BlendingMode mode);

    // The fill drawn for a material in the given palette.
    static QColor fillColor(Material material, BlendingMode mode, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material m_material;
    BlendingMode m_blendingMode;
};
