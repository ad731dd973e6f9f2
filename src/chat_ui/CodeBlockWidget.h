#pragma once

#include "chat_ui/CodeTheme.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;

// One fenced code block of a message: a header with the language (or "plain text") and a copy button, a
// divider, and the highlighted code, which scrolls sideways instead of wrapping. A block too large to colour
// shows its text plainly in a box of bounded height that scrolls both ways; the text goes in a slice per turn
// of the event loop, so the window never waits for all of it. Code too wide for the block is a Tab stop, so
// the arrow keys can scroll it sideways; code that fits is none.
class CodeBlockWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPlainBoxHeight = 360;
    // Lines longer than this are shown cut into several (the copy button still copies the code as it is).
    static constexpr int kPlainLineLength = 2000;
    static constexpr int kPlainSlice = 64 * 1024;
    // The ring around a block that has the keyboard.
    static constexpr int kRingWidth = 2;

    CodeBlockWidget(QWidget* parent = nullptr);

    void setCode(const QString& code, const std::optional<QString>& language, const CodeTheme& theme,
                 bool plain = false);
    QString code() const { return m_code; }
    QString languageLabel() const;
    bool isPlain() const { return m_plain; }
    // The text box of a plain block (null otherwise).
    class QPlainTextEdit* plainBox() const { return m_plainBox; }
    // The code's font: a family (empty for the system's fixed-pitch font) at a share of the block's font
    // size.
    void setCodeFont(const QString& family, double scale);
    // Moves the block in from the left, under the list item or quote it belongs to.
    void setIndent(int pixels);
    // Clears the clipboard and puts the raw code on it as text.
    void copyCode() const;

Q_SIGNALS:
    // The block became a Tab stop, or stopped being one.
    void tabStopChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    void followScrollRange(int maximum);
    void showPlain(const QString& code);
    void appendPlainSlice();

    QString m_code;
    std::optional<QString> m_language;
    bool m_plain = false;
    QLabel* m_languageLabel = nullptr;
    QToolButton* m_copy = nullptr;
    QLabel* m_codeLabel = nullptr;
    QScrollArea* m_scroller = nullptr;
    class QPlainTextEdit* m_plainBox = nullptr;
    QString m_pendingPlain;
    qsizetype m_pendingFrom = 0;
    quint64 m_plainGeneration = 0;
};
