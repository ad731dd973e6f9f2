#pragma once

#include "chat_ui/CodeTheme.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;

// One fenced code block of a message: a header with the language (or "plain text") and a copy button, a
// divider, and the highlighted code, which scrolls sideways instead of wrapping.
class CodeBlockWidget : public QWidget
{
    Q_OBJECT

public:
    CodeBlockWidget(QWidget* parent = nullptr);

    void setCode(const QString& code, const std::optional<QString>& language, const CodeTheme& theme);
    QString code() const { return m_code; }
    QString languageLabel() const;
    // Clears the clipboard and puts the raw code on it as text.
    void copyCode() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_code;
    std::optional<QString> m_language;
    QLabel* m_languageLabel = nullptr;
    QToolButton* m_copy = nullptr;
    QLabel* m_codeLabel = nullptr;
    QScrollArea* m_scroller = nullptr;
};
