#pragma once

#include <QLabel>

// One line of plain text that asks for room to show it whole and, given less, shows its beginning with "…"
// at the end; the tooltip then holds it whole. text() is what is shown, fullText() what was given. Allowed
// more lines, it breaks the text at spaces on to them before it shortens the last one, so a word longer than
// the room never widens what holds the label.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    void setMaximumLines(int lines);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_fullText;
    int m_lines = 1;
};
