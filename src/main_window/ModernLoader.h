#pragma once

#include <QWidget>

class QVariantAnimation;

// A spinner: an open arc over 70 % of a circle that turns clockwise once every 1.5 s at constant speed.
class ModernLoader : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal rotation READ rotation WRITE setRotation)

public:
    explicit ModernLoader(QWidget* parent = nullptr);

    qreal rotation() const { return m_rotation; }
    void setRotation(qreal degrees);
    bool isSpinning() const;

    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_rotation = 0;
    QVariantAnimation* m_spin = nullptr;
};
