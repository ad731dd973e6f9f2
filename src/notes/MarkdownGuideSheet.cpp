/*
 * Fills a dialog once, in its constructor, with a scrolling page of Markdown samples. The pairs
 * from entries each become a heading, a caption, a boxed sample and a divider, with a tip box
 * after the last. The close button sits outside the scroll area, so it stays in view however far
 * the page is scrolled, and both it and the shortcut end in accept.
 */
#include "notes/MarkdownGuideSheet.h"

#include "ui/Divider.h"
#include "ui/PaletteFollower.h"
#include "ui/Theme.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

// Only the names are translated, as the samples show syntax that is the same in any language. The
// list is built on each call, so the names come in the language installed at that moment.
QList<QPair<QString, QString>> MarkdownGuideSheet::entries()
{
    return {
        {tr("Headings"), QStringLiteral("# Heading 1\n## Heading 2\n### Heading 3")},
        {tr("Emphasis"), QStringLiteral("*italic* or _italic_\n**bold** or __bold__\n~~strikethrough~~")},
        {tr("Lists"), QStringLiteral("- Item 1\n- Item 2\n  - Nested item\n\n1. First item\n2. Second item")},
        {tr("Links"), QStringLiteral("[Link text](https://example.com)\n<https://example.com>")},
        {tr("Images"), QStringLiteral("![Alt text](image-url.jpg)")},
        {tr("Code"),
         QStringLiteral("`inline code`\n\n```python\ngreeting = \"Hello\"\nprint(greeting)\n```")},
        {tr("Blockquotes"), QStringLiteral("> This is a blockquote\n>> Nested blockquote")},
        {tr("Horizontal Rule"), QStringLiteral("---\nor\n***")},
        {tr("Tables"),
         QStringLiteral("| Header 1 | Header 2 |\n| -------- | -------- |\n| Cell 1   | Cell 2   |")},
    };
}

MarkdownGuideSheet::MarkdownGuideSheet(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("markdownGuide"));
    setWindowTitle(tr("Markdown Guide"));
    setAccessibleName(tr("Markdown Guide"));
    resize(600, 700);
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    // Lets the page follow the width of the viewport. Without it the page would keep a size of its
    // own, and the wrapped tip would not adapt when the dialog is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(20);

    auto* title = new QLabel(tr("Markdown Guide"), page);
    QFont titleFont = title->font();
    // Scaled from the label's own size, so 10 points become 18 and a larger desktop font keeps the
    // same proportion.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    // The local name hides the member function from here on, even in its own initializer, so the
    // call needs "this->".
    const QPalette palette = this->palette();
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const auto& [name, example] : entries()) {
        // Made without a parent: addLayout at the end of the loop hands it to the page's layout,
        // while the labels already belong to the page.
        auto* entry = new QVBoxLayout;
        entry->setSpacing(8);
        auto* heading = new QLabel(name, page);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        entry->addWidget(heading);
        auto* label = new QLabel(tr("Example:"), page);
        label->setObjectName(QStringLiteral("exampleLabel"));
        // Through the palette, which keeps the colour's alpha; a style sheet colour name would drop it. Set
        // again when the desktop switches between light and dark.
        PaletteFollower::follow(label, [label] {
            // Starts from the label's current palette, so the other colour roles stay as they are.
            QPalette secondary = label->palette();
            secondary.setColor(QPalette::WindowText, Theme::secondaryText());
            label->setPalette(secondary);
        });
        entry->addWidget(label);
        auto* box = new QLabel(example, page);
        // Left to detect the format itself, QLabel might take a sample holding angle brackets,
        // such as the one for links, for rich text and not show it as typed.
        box->setTextFormat(Qt::PlainText);
        box->setFont(mono);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->setAccessibleName(tr("%1 example").arg(name));
        // HexArgb puts the alpha into the colour's name; the default form leaves it out, and the
        // box would be painted solid.
        box->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 4px; padding: 8px;")
                .arg(
                    Theme::withAlpha(Theme::named(Theme::Named::Gray, palette), 0.15).name(QColor::HexArgb)));
        entry->addWidget(box);
        QWidget* rule = Divider::horizontal(page);
        rule->setObjectName(QStringLiteral("entryDivider"));
        entry->addSpacing(4);
        entry->addWidget(rule);
        layout->addLayout(entry);
    }

    auto* tip = new QFrame(page);
    tip->setObjectName(QStringLiteral("slashTip"));
    // The selector keeps the background to the frame itself. A bare rule would pass down to the
    // labels inside and give each a tinted box of its own.
    tip->setStyleSheet(
        QStringLiteral("#slashTip { background: %1; border-radius: 8px; }")
            .arg(Theme::withAlpha(Theme::named(Theme::Named::Blue, palette), 0.1).name(QColor::HexArgb)));
    auto* tipLayout = new QVBoxLayout(tip);
    tipLayout->setSpacing(8);
    auto* tipHeading = new QLabel(tr("Pro Tip: Slash Commands"), tip);
    QFont tipFont = tipHeading->font();
    tipFont.setBold(true);
    tipHeading->setFont(tipFont);
    tipLayout->addWidget(tipHeading);
    auto* tipBody =
        new QLabel(tr("Type / anywhere in your note to bring up the slash command menu. You can then "
                      "select a Markdown format option by typing or clicking."),
                   tip);
    tipBody->setWordWrap(true);
    QPalette tipPalette = palette;
    tipPalette.setColor(QPalette::WindowText, Theme::secondaryText(palette));
    tipBody->setPalette(tipPalette);
    tipLayout->addWidget(tipBody);
    layout->addWidget(tip);
    // Takes up the spare height when the dialog is taller than the page, so the entries are not
    // pulled apart.
    layout->addStretch(1);
    // Set once the page has its layout and content; the scroll area owns the page from here on.
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setAccessibleName(tr("Close"));
    // Return presses this button through the dialog's own key handling.
    close->setDefault(true);
    row->addWidget(close);
    outer->addLayout(row);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // A dialog passes only a plain Return to its default button, so the combination with Ctrl
    // needs a shortcut of its own.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
}
