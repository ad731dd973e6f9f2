#pragma once

#include <QPlainTextEdit>

// The composer's text field: grows with its text between an initial and a maximum height (then scrolls),
// sends on Return, breaks the line on Shift+Return, and never sends on the Return that ends an input
// method's composition.
class MultilineTextField : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Room between the field's edges and its text.
    static constexpr int kInsetWidth = 2;
    static constexpr int kInsetHeight = 8;

    explicit MultilineTextField(QWidget* parent = nullptr);

    int initialHeight() const { return m_initialHeight; }
    int maximumFieldHeight() const { return m_maxHeight; }
    void setHeights(int initial, int maximum);
    // The height the text asks for, within the limits.
    int fieldHeight() const { return m_fieldHeight; }
    bool isComposing() const { return m_composing; }
    // Empties the field (reported as a text change) and returns it to its initial height, with focus.
    void reset();
    // The first `length` characters are kept as they are and drawn greyed: keys and pastes that would change
    // them go after them instead, or do nothing (a deletion, an undo). 0 frees the whole text.
    void setLockedLength(int length);
    int lockedLength() const { return m_locked; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void committed();
    void fieldHeightChanged(int height);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateHeight();
    // Before an edit: moves the caret or selection off the locked text. False when the edit could only
    // change the locked text (it is then dropped).
    bool clearOfLockedText(bool inserts, bool deletesBackward = false);
    // Whether the key changes the text, and how.
    bool keyKeepsLockedText(QKeyEvent* event);
    void greyLockedText();

    int m_initialHeight = 24;
    int m_maxHeight = 120;
    int m_fieldHeight = 24;
    bool m_composing = false;
    int m_locked = 0;
};
