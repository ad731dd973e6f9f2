#pragma once

#include <QColor>
#include <QHash>
#include <QString>

// How rendered Markdown looks: the text and code fonts, the room between pieces and the colours of links and
// inline code. An empty family, a zero size or an invalid colour keeps what the window already uses (the
// application's font, the system's fixed-pitch font, the palette's colours).
struct MarkdownTheme
{
    QString bodyFamily;
    double bodyPointSize = 0;
    QString codeFamily;
    // Code blocks are set this much smaller than the text around them.
    double codeScale = 0.85;
    // Pixels between the pieces of a text, and above a heading that follows other text.
    int blockSpacing = 4;
    int headingGap = 14;
    // Links default to the palette's accent, the shade behind inline code to its secondary text at 15 %.
    QColor linkColour;
    QColor inlineCodeBackground;
};

// A named Markdown theme. Options are one and the same when their names are (the styles are not compared).
// The one option of the application is "DocC".
struct ThemeOption
{
    QString name;
    MarkdownTheme theme;

    // Made once, on first use from any thread.
    static const ThemeOption& docC();

    friend bool operator==(const ThemeOption& a, const ThemeOption& b) { return a.name == b.name; }
};

inline size_t qHash(const ThemeOption& option, size_t seed = 0)
{
    return qHash(option.name, seed);
}
