#pragma once

#include <QWidget>

class QLabel;
class QScrollArea;

// The card of the selected-text overlay: a title and the selected text in a scroll area.
class SelectedTextView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 18;
    static constexpr int kMaximumTextHeight = 140;

    explicit SelectedTextView(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_body; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString m_text;
    QLabel* m_title;
    QLabel* m_body;
    QScrollArea* m_scroll;
};
