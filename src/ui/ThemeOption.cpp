#include "ui/ThemeOption.h"

const ThemeOption& ThemeOption::docC()
{
    // The look chat answers have always had: the desktop's own fonts and colours, compact code.
    static const ThemeOption option{QStringLiteral("DocC"), MarkdownTheme{}};
    return option;
}
