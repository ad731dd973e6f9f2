#pragma once

#include <QWidget>

class QToolButton;

// The floating chat window: frameless and above ordinary windows, with a title bar of its own that carries
// only "Return to Main App" and "New Chat" at its right end, moved by dragging its title bar and resized from
// its corner; Escape closes it. Its
// corners are rounded by a mask where no compositor draws translucent windows, and a thin border sets it off
// from the window behind it, which no compositor shadow does there.
class PopOutChatWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 20;
    static constexpr int kBorderWidth = 2;
    static constexpr int kTitleButtonSize = 28;

    explicit PopOutChatWindow(QWidget* parent = nullptr);

    void setContent(QWidget* content);
    void setTitle(const QString& title);
    // The title as the title bar shows it: cut at its end with "…" when the bar is too narrow.
    QString shownTitle() const;
    QToolButton* returnButton() const { return m_return; }
    QToolButton* newChatButton() const { return m_newChat; }
    QWidget* titleBar() const { return m_titleBar; }

Q_SIGNALS:
    void returnToMainAppRequested();
    void newChatRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyCornerRadius();

    QWidget* m_titleBar = nullptr;
    QToolButton* m_return = nullptr;
    QToolButton* m_newChat = nullptr;
    class QLabel* m_title = nullptr;
    class QVBoxLayout* m_layout = nullptr;
};
