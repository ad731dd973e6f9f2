#pragma once

#include <QAbstractButton>

class QVariantAnimation;

// A card-shaped button: a soft rounded fill and outline that turn blue while the pointer is over it (faded in
// 0.15 s) and shrink slightly while it is pressed. Its content is an ordinary layout of child widgets.
class HoverCardButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit HoverCardButton(QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // 0 at rest, 1 fully hovered; follows the fade.
    double hoverProgress() const { return m_progress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    bool m_hovered = false;
    double m_progress = 0;
    QVariantAnimation* m_fade = nullptr;
};
