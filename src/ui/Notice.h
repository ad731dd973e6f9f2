#pragma once

#include <QFrame>

class QLabel;
class QToolButton;

// A quiet word in a page or above a list about something that happened to the person's things without an
// error, such as both versions of a file another program changed being kept. It stays until the person
// closes it or the page shows something else; its words can be selected and copied.
class Notice : public QFrame
{
    Q_OBJECT

public:
    explicit Notice(QWidget* parent = nullptr);

    // Shows the notice with `text`; an empty text hides it.
    void say(const QString& text);
    QString text() const;
    QToolButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_close = nullptr;
};
