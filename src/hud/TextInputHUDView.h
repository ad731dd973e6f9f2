#pragma once

#include <QWidget>

class ChatInputView;

// The panel's content: the chat composer on a rounded, nearly opaque card with a faint light outline.
class TextInputHUDView : public QWidget
{
    Q_OBJECT

public:
    explicit TextInputHUDView(ChatInputView* composer, QWidget* parent = nullptr);

    ChatInputView* composer() const { return m_composer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    ChatInputView* m_composer;
};
