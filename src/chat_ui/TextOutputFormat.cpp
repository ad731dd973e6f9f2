/*
 * Collects highlighted code as a list of pieces and turns it into plain text or HTML; whitespace
 * is stored without a colour, so toHtml writes it without a span.
 */
#include "chat_ui/TextOutputFormat.h"

QString StyledText::plainText() const
{
    QString text;
    for (const StyledPiece& piece : pieces)
        text += piece.text;
    return text;
}

QString StyledText::toHtml() const
{
    QString html;
    for (const StyledPiece& piece : pieces) {
        const QString escaped = piece.text.toHtmlEscaped();
        // One arg call fills both places in a single pass, so a "%1" inside the code text stays as
        // it is.
        if (piece.colour)
            html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(piece.colour->name(), escaped);
        else
            html += escaped;
    }
    return html;
}

void TextOutputFormat::Builder::addToken(const QString& text, TokenCategory category)
{
    m_accumulatedText.append(StyledPiece{text, m_theme.colour(category)});
}

void TextOutputFormat::Builder::addPlainText(const QString& text)
{
    m_accumulatedText.append(StyledPiece{text, m_theme.plainText});
}

void TextOutputFormat::Builder::addWhitespace(const QString& text)
{
    m_accumulatedText.append(StyledPiece{text, std::nullopt});
}
