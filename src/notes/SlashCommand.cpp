/*
 * Supplies the commands of the slash menu from one list, built on first use and kept for the life
 * of the program; a search copies the matching entries out of it in list order. Section names are
 * both shown and compared to group the entries, so the list and the section titles have to yield
 * the same strings. Each entry holds its caret position as a character count into its own inserted
 * text, so a changed text means a new count.
 */
#include "notes/SlashCommand.h"

#include <QCoreApplication>

namespace {

// SlashCommand is a plain struct without QObject's tr, so this stands in for it, with
// "SlashCommand" as the translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("SlashCommand", text);
}

} // namespace

const QList<SlashCommand>& SlashCommand::catalogue()
{
    // The lambda runs once, at the first call, and its strings stay in the language installed
    // then. Translators therefore need to be in place before anything asks for the catalogue.
    static const QList<SlashCommand> commands = [] {
        const QString basic = tr("Basic Blocks");
        const QString formatting = tr("Formatting");
        const QString media = tr("Media & Blocks");
        const QString table =
            QStringLiteral("| Header 1 | Header 2 |\n| -------- | -------- |\n| Cell 1   | Cell 2   |");
        // The last two numbers are caret offset and selection length. Bold inserts four asterisks
        // with offset 2, between the pairs; the code block's 4 passes three backticks and a
        // newline to reach the blank line; the table's 2 and 8 skip the bar and space and select
        // "Header 1".
        return QList<SlashCommand>{
            {tr("Heading 1"), tr("Large section heading"), QStringLiteral("# "),
             QStringLiteral("1.square.fill"), basic, 2, 0},
            {tr("Heading 2"), tr("Medium section heading"), QStringLiteral("## "),
             QStringLiteral("2.square.fill"), basic, 3, 0},
            {tr("Heading 3"), tr("Small section heading"), QStringLiteral("### "),
             QStringLiteral("3.square.fill"), basic, 4, 0},
            {tr("Bulleted List"), tr("Create a bulleted list"), QStringLiteral("- "),
             QStringLiteral("list.bullet"), basic, 2, 0},
            {tr("Numbered List"), tr("Create a numbered list"), QStringLiteral("1. "),
             QStringLiteral("list.number"), basic, 3, 0},
            {tr("Task List"), tr("Create a checklist"), QStringLiteral("- [ ] "), QStringLiteral("checklist"),
             basic, 6, 0},
            {tr("Bold"), tr("Bold text"), QStringLiteral("****"), QStringLiteral("bold"), formatting, 2, 0},
            {tr("Italic"), tr("Italic text"), QStringLiteral("**"), QStringLiteral("italic"), formatting, 1,
             0},
            {tr("Strikethrough"), tr("Strikethrough text"), QStringLiteral("~~~~"),
             QStringLiteral("strikethrough"), formatting, 2, 0},
            {tr("Inline Code"), tr("Inline code snippet"), QStringLiteral("``"),
             QStringLiteral("chevron.left.forwardslash.chevron.right"), formatting, 1, 0},
            {tr("Highlight"), tr("Highlight important text"), QStringLiteral("===="),
             QStringLiteral("highlighter"), formatting, 2, 0},
            {tr("Code Block"), tr("Block of code with syntax highlighting"), QStringLiteral("```\n\n```"),
             QStringLiteral("curlybraces"), media, 4, 0},
            {tr("Link"), tr("Create a hyperlink"), QStringLiteral("[]()"), QStringLiteral("link"), media, 1,
             0},
            {tr("Image"), tr("Insert an image"), QStringLiteral("![]()"), QStringLiteral("photo"), media, 2,
             0},
            {tr("Blockquote"), tr("Block quote"), QStringLiteral("> "), QStringLiteral("text.quote"), media,
             2, 0},
            {tr("Table"), tr("Insert a table"), table, QStringLiteral("tablecells"), media, 2, 8},
            {tr("Divider"), tr("Horizontal divider line"), QStringLiteral("\n---\n"), QStringLiteral("minus"),
             media, 1, 0},
        };
    }();
    return commands;
}

QStringList SlashCommand::sectionTitles()
{
    return {tr("Basic Blocks"), tr("Formatting"), tr("Media & Blocks")};
}

QList<SlashCommand> SlashCommand::filtered(const QString& searchText)
{
    if (searchText.isEmpty())
        return catalogue();
    QList<SlashCommand> result;
    // The text is matched untrimmed: "bold " still finds Bold through its description "Bold text",
    // while "table " finds nothing.
    for (const SlashCommand& command : catalogue()) {
        if (command.title.contains(searchText, Qt::CaseInsensitive) ||
            command.description.contains(searchText, Qt::CaseInsensitive) ||
            command.sectionTitle.contains(searchText, Qt::CaseInsensitive))
            result.append(command);
    }
    return result;
}
