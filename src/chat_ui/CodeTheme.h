#pragma once

#include <QColor>
#include <QHash>

// What a token of code is, as the tokenizer sees it.
enum class TokenCategory
{
    Keyword,
    String,
    Type,
    Call,
    Number,
    Comment,
    Property,
    DotAccess,
    Preprocessing,
    Custom, // a category of a grammar's own; no theme colours it
};

// The colours of highlighted code: one for plain text and one per token category (a category may have none).
struct CodeTheme
{
    QColor plainText;
    QHash<TokenCategory, QColor> categories;

    // The category's colour, else the plain-text colour.
    QColor colour(TokenCategory category) const { return categories.value(category, plainText); }

    static CodeTheme dark();
    static CodeTheme light();
    static CodeTheme forDarkness(bool dark) { return dark ? CodeTheme::dark() : CodeTheme::light(); }
};
