// Feeds arbitrary text to the notes editor's highlighter, line by line with code fences carried over: it
// styles only what is there, never changes the text, and the links it finds are all openable.
#include "notes/MarkdownHighlighter.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cstdint>

namespace {

void needApplication()
{
    // Fonts need a GUI application; the fuzz runs use the offscreen platform.
    static int argc = 1;
    static char name[] = "fuzz_markdown_highlighter";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application =
        QCoreApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)application;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    needApplication();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QTextDocument document;
    document.setPlainText(text);
    MarkdownHighlighter highlighter(&document);
    highlighter.rehighlight();
    if (document.toPlainText() != QTextDocument(text).toPlainText())
        __builtin_trap(); // styling never touches the text
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int length = int(block.text().size());
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.start < 0 || range.length <= 0 || range.start + range.length > length)
                __builtin_trap(); // every styled stretch lies inside its line
        }
        for (int position = 0; position < length; position += std::max(1, length / 16)) {
            if (const auto url = MarkdownHighlighter::linkAt(block.text(), position);
                url && !MarkdownHighlighter::isOpenableUrl(*url))
                __builtin_trap();
        }
    }
    return 0;
}
