/*
 * Code goes out as one uncoloured piece when the language is absent, else through the tokenizer
 * into a builder.
 */
#include "chat_ui/CodeBlockHighlighter.h"

#include "chat_ui/CodeTokenizer.h"

StyledText CodeBlockHighlighter::highlight(const QString& code, const std::optional<QString>& language) const
{
    // A language that is present but empty still gets coloured.
    if (!language)
        return StyledText{{StyledPiece{code, std::nullopt}}};
    TextOutputFormat::Builder builder = m_format.makeBuilder();
    CodeTokenizer::tokenize(code, builder);
    return builder.build();
}
