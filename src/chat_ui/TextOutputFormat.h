#pragma once

#include "chat_ui/CodeTheme.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// One run of highlighted code: its text and its colour, if it has one of its own.
struct StyledPiece
{
    QString text;
    std::optional<QColor> colour;

    friend bool operator==(const StyledPiece&, const StyledPiece&) = default;
};

// Highlighted code: the pieces in the order they were fed.
struct StyledText
{
    QList<StyledPiece> pieces;

    QString plainText() const;
    // The pieces as rich text: each coloured piece in a span, every piece escaped, line breaks kept.
    QString toHtml() const;
};

// The output format the tokenizer writes into: it makes builders that colour each piece from a theme.
class TextOutputFormat
{
public:
    class Builder
    {
    public:
        explicit Builder(CodeTheme theme)
            : m_theme(std::move(theme))
        {}

        void addToken(const QString& text, TokenCategory category);
        void addPlainText(const QString& text);
        void addWhitespace(const QString& text);
        StyledText build() const { return StyledText{m_accumulatedText}; }

    private:
        CodeTheme m_theme;
        QList<StyledPiece> m_accumulatedText;
    };

    explicit TextOutputFormat(CodeTheme theme)
        : m_theme(std::move(theme))
    {}

    Builder makeBuilder() const { return Builder(m_theme); }
    const CodeTheme& theme() const { return m_theme; }

private:
    CodeTheme m_theme;
};
