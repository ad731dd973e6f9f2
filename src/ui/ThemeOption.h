#pragma once

#include <QHash>
#include <QString>

// How rendered Markdown looks: text and heading sizes and the code-block style.
struct MarkdownTheme
{
    double bodyPointSize = 14;
    double headingScale = 1.6;
    double codePointSize = 13;
    double blockSpacing = 8;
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
