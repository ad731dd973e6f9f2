#pragma once

#include <QAbstractButton>

// A template's emoji in its 50 x 50 rounded box. When picking is enabled it shows the pointing hand and a
// click opens the emoji picker; otherwise it is a plain picture that ignores clicks.
class EmojiBox : public QAbstractButton
{
    Q_OBJECT

public:
    explicit EmojiBox(QWidget* parent = nullptr);

    void setEmoji(const QString& emoji);
    QString emoji() const { return text(); }
    void setPickingEnabled(bool enabled);
    bool isPickingEnabled() const { return m_pickingEnabled; }

    QSize sizeHint() const override { return {50, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool m_pickingEnabled = true;
};
