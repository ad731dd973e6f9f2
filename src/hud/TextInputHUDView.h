#pragma once

#include <QWidget>

class ChatInputView;

// The panel's content: the chat composer on a rounded, nearly opaque card, framed by a firm edge and a faint
// light outline drawn over it.
class TextInputHUDView : public QWidget
{
    Q_OBJECT

public:
    explicit TextInputHUDView(ChatInputView* composer, QWidget* parent = nullptr);

    ChatInputView* composer() const { return m_composer; }

    // The opacity of the card's outer edge: black on a light desktop, white on a dark one.
    static constexpr qreal edgeOpacity = 0.45;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    ChatInputView* m_composer;
    QWidget* m_edge = nullptr;
};
