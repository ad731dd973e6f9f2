#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class RealTimeMarkdownEditor;

// Find in the text of an editor: Ctrl+F in the editor opens it, Return finds the next match, Shift+Return
// the previous one, Escape closes it and gives the keyboard back to the editor.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(RealTimeMarkdownEditor& editor, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    void open();
    // Selects the next (or previous) match from the caret, wrapping around; false when there is none.
    bool findNext(bool backwards = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RealTimeMarkdownEditor& m_editor;
    QLineEdit* m_field = nullptr;
    QLabel* m_result = nullptr;
};
