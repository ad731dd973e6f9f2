#pragma once

#include "chat_ui/CodeTheme.h"
#include "chat_ui/TextOutputFormat.h"

#include <QString>

#include <optional>

// Colours the code of a fenced code block. A block that names no language is shown as it is, uncoloured;
// any named language is read with the tokenizer's one grammar (the name only decides whether to colour).
class CodeBlockHighlighter
{
public:
    explicit CodeBlockHighlighter(CodeTheme theme)
        : m_format(std::move(theme))
    {}

    StyledText highlight(const QString& code, const std::optional<QString>& language) const;
    const CodeTheme& theme() const { return m_format.theme(); }

private:
    TextOutputFormat m_format;
};
