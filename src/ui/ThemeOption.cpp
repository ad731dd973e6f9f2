#include "ui/ThemeOption.h"

const ThemeOption& ThemeOption::docC()
{
    // A documentation-page look: generous body text, clear headings, compact code.
    static const ThemeOption option{QStringLiteral("DocC"), MarkdownTheme{14, 1.6, 13, 8}};
    return option;
}
