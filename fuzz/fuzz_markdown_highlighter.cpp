// Feeds arbitrary text to the notes editor's highlighter, line by line with code fences carried over: it
// styles only what is there, never changes the text, and the links it finds are all openable. The text,
// repeated into a line too long to lay out whole, is held in pieces that read back as the text, whole or in
// part.
#include "notes/LongLinePieces.h"
#include "notes/MarkdownHighlighter.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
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

void checkPieces(const QString& text)
{
    if (text.isEmpty())
        return;
    QString repeated = text;
    while (repeated.size() <= LongLinePieces::longestLine)
        repeated += text;
    QTextDocument document;
    QTextCursor cursor(&document);
    LongLinePieces::insert(cursor, repeated);
    const QString whole = QTextDocument(repeated).toPlainText();
    if (LongLinePieces::text(document) != whole)
        __builtin_trap(); // the seams are not part of the text
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.length() - 1 > LongLinePieces::longestLine)
            __builtin_trap(); // no line is laid out longer than a piece may be
    }
    const int end = document.characterCount() - 1;
    for (int from = 0; from < end; from += std::max(1, end / 7)) {
        const int to = std::min(end, from + std::max(1, end / 5));
        const qsizetype start = LongLinePieces::textPosition(document, from);
        if (LongLinePieces::text(document, from, to) !=
            whole.mid(start, LongLinePieces::textPosition(document, to) - start))
            __builtin_trap(); // a part reads back as that part of the text
    }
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
    checkPieces(text);
    return 0;
}
