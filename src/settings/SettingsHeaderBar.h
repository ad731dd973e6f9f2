#pragma once

#include "hud/VisualEffectView.h"

class QLabel;

// The title bar of the general settings page: its title on the heads-up material, veiled by the window colour
// at 70 %, so the bar reads as part of the window while keeping the material's depth.
class SettingsHeaderBar : public VisualEffectView
{
    Q_OBJECT

public:
    static constexpr double veilOpacity = 0.7;

    explicit SettingsHeaderBar(const QString& title, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title = nullptr;
};
