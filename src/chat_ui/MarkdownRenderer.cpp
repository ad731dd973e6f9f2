#include "chat_ui/MarkdownRenderer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>

#include <cstring>
#include <memory>

namespace {

struct ParserDeleter
{
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter
{
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

constexpr int kOptions = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;

bool isBlock(cmark_node* node)
{
    return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

// Blocks that hold other blocks.
bool isContainer(cmark_node* node)
{
    const cmark_node_type type = cmark_node_get_type(node);
    return type == CMARK_NODE_DOCUMENT || type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST ||
           type == CMARK_NODE_ITEM;
}

bool isTable(cmark_node* node)
{
    const char* type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, "table") == 0;
}

// Moves the node's children in its place and drops the node: a link becomes its text, an image its alt text.
void unwrap(cmark_node* node)
{
    while (cmark_node* child = cmark_node_first_child(node))
        cmark_node_insert_before(node, child);
    cmark_node_free(node);
}

void defuseLinksAndImages(cmark_node* document)
{
    QList<cmark_node*> doomed;
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node* node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_IMAGE) {
            doomed.append(node);
        } else if (type == CMARK_NODE_LINK) {
            const char* url = cmark_node_get_url(node);
            if (!MarkdownRenderer::isOpenableLink(QUrl(QString::fromUtf8(url ? url : ""))))
                doomed.append(node);
        }
    }
    cmark_iter_free(iter);
    // Innermost first, so an outer node is never freed before the nodes inside it are handled.
    for (auto it = doomed.crbegin(); it != doomed.crend(); ++it)
        unwrap(*it);
}

// Rich text lays nested quotes and lists out at a cost that grows with their depth (thousands of levels
// freeze the window): below the deepest level shown, their content is laid out flat at that level.
void flattenDeepNesting(cmark_node* document)
{
    QList<cmark_node*> deepest;
    int depth = 0;
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node* node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        if (type != CMARK_NODE_BLOCK_QUOTE && type != CMARK_NODE_ITEM)
            continue;
        if (event == CMARK_EVENT_EXIT) {
            --depth;
            continue;
        }
        if (++depth == MarkdownRenderer::kMaxNesting)
            deepest.append(node);
    }
    cmark_iter_free(iter);
    for (cmark_node* holder : std::as_const(deepest)) {
        // Every block below the holder that holds no blocks itself, in reading order.
        QList<cmark_node*> leaves;
        cmark_iter* walk = cmark_iter_new(holder);
        for (cmark_event_type event = cmark_iter_next(walk); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(walk)) {
            cmark_node* node = cmark_iter_get_node(walk);
            if (event == CMARK_EVENT_ENTER && node != holder && isBlock(node) && !isContainer(node) &&
                isContainer(cmark_node_parent(node)))
                leaves.append(node);
        }
        cmark_iter_free(walk);
        for (cmark_node* leaf : std::as_const(leaves))
            cmark_node_unlink(leaf);
        while (cmark_node* child = cmark_node_first_child(holder))
            cmark_node_free(child);
        for (cmark_node* leaf : std::as_const(leaves))
            cmark_node_append_child(holder, leaf);
    }
}

// A table with thousands of cells takes rich text minutes to lay out: it is shown as its Markdown, in a
// plain code block.
void replaceLargeTables(cmark_node* document, const QByteArray& source, QSet<cmark_node*>& plainBlocks)
{
    QList<cmark_node*> large;
    cmark_iter* iter = cmark_iter_new(document);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node* node = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || !isTable(node))
            continue;
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        qsizetype rows = 0;
        for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row))
            ++rows;
        if (columns > MarkdownRenderer::kMaxTableColumns || columns * rows > MarkdownRenderer::kMaxTableCells)
            large.append(node);
    }
    cmark_iter_free(iter);
    if (large.isEmpty())
        return;
    const QByteArrayList lines = source.split('\n');
    for (cmark_node* table : std::as_const(large)) {
        const int first = std::max(1, cmark_node_get_start_line(table));
        const int last = std::min(int(lines.size()), cmark_node_get_end_line(table));
        QByteArray text;
        for (int line = first; line <= last; ++line)
            text += lines.at(line - 1) + '\n';
        cmark_node* block = cmark_node_new(CMARK_NODE_CODE_BLOCK);
        cmark_node_set_literal(block, text.constData());
        cmark_node_insert_before(table, block);
        cmark_node_free(table);
        plainBlocks.insert(block);
    }
}

// Qt's rich text knows no checkboxes and no <del>; give task items their symbols (in place of the bullet:
// a task list draws no markers of its own), tables their lines and quotes a bar at their side. The table
// lines are grey and partly transparent: the rendered text is the same in light and dark, and such a line is
// soft over either.
QString adaptForQt(QString html, const QString& quoteBar)
{
    html.replace(QLatin1String("<ul>\n<li><input type=\"checkbox\""),
                 QLatin1String("<ul style=\"list-style-type:none\">\n<li><input type=\"checkbox\""));
    // In a list with blank lines between its items, the box goes into the item's first paragraph.
    html.replace(QLatin1String("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> \n<p>"),
                 QStringLiteral("<p>☑ "));
    html.replace(QLatin1String("<input type=\"checkbox\" disabled=\"\" /> \n<p>"), QStringLiteral("<p>☐ "));
    html.replace(QLatin1String("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "),
                 QStringLiteral("☑ "));
    html.replace(QLatin1String("<input type=\"checkbox\" disabled=\"\" /> "), QStringLiteral("☐ "));
    html.replace(QLatin1String("<del>"), QLatin1String("<s>"));
    html.replace(QLatin1String("</del>"), QLatin1String("</s>"));
    html.replace(
        QLatin1String("<table>"),
        QLatin1String(
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
            "style=\"border-collapse:collapse; border-color:rgba(142,142,147,60%); border-style:solid\">"));
    html.replace(QLatin1String("<blockquote>"),
                 QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" style=\"margin-top:4px; "
                                "margin-bottom:4px\"><tr><td width=\"3\" bgcolor=\"%1\"></td>"
                                "<td style=\"padding-left:10px\">")
                     .arg(quoteBar));
    html.replace(QLatin1String("</blockquote>"), QLatin1String("</td></tr></table>"));
    return html;
}

// Walks the document's blocks and cuts it into segments: code blocks at any depth become code segments,
// everything between them rich-text prose, with the list markers and numbers the reader expects.
class SegmentBuilder
{
public:
    SegmentBuilder(cmark_llist* extensions, const QSet<cmark_node*>& plainBlocks)
        : m_extensions(extensions)
        , m_plainBlocks(plainBlocks)
    {}

    QList<MarkdownSegment> build(cmark_node* document)
    {
        cmark_iter* iter = cmark_iter_new(document);
        for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
             event = cmark_iter_next(iter)) {
            cmark_node* node = cmark_iter_get_node(iter);
            if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK)
                continue;
            for (cmark_node* up = cmark_node_parent(node); up; up = cmark_node_parent(up))
                m_holdsCode.insert(up);
        }
        cmark_iter_free(iter);
        // Top-level blocks are gathered into pieces of a few thousand characters, each starting a new piece
        // at a heading: a streamed answer then changes only its last piece, and a long answer is not one
        // widget per paragraph.
        cmark_node* node = cmark_node_first_child(document);
        while (node) {
            cmark_node* next = cmark_node_next(node);
            if (cmark_node_get_type(node) == CMARK_NODE_HEADING ||
                m_prose.size() >= MarkdownRenderer::kProsePiece)
                flush();
            emitBlock(node, 0, false);
            node = next;
        }
        flush();
        return m_segments;
    }

private:
    QString html(cmark_node* node) const
    {
        char* rendered = cmark_render_html(node, kOptions, m_extensions);
        QString text = QString::fromUtf8(rendered);
        free(rendered);
        return text;
    }

    void addProse(const QString& text, int indent, bool quoted)
    {
        if (!m_prose.isEmpty() && (indent != m_indent || quoted != m_quoted))
            flush();
        m_prose += text;
        m_indent = indent;
        m_quoted = quoted;
    }

    void flush()
    {
        if (!m_prose.isEmpty()) {
            MarkdownSegment segment;
            segment.html = m_prose;
            segment.indent = m_indent;
            segment.quoted = m_quoted;
            m_segments.append(segment);
        }
        m_prose.clear();
    }

    void addCode(cmark_node* node, int indent, bool quoted)
    {
        flush();
        MarkdownSegment code;
        code.kind = MarkdownSegment::Kind::Code;
        code.code = QString::fromUtf8(cmark_node_get_literal(node));
        if (code.code.endsWith(u'\n'))
            code.code.chop(1);
        const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
        const QString language = info.section(u' ', 0, 0);
        if (!language.isEmpty())
            code.language = language;
        code.plain = m_plainBlocks.contains(node) || code.code.size() > MarkdownRenderer::kMaxHighlightedCode;
        code.indent = indent;
        code.quoted = quoted;
        m_segments.append(code);
    }

    void addTable(cmark_node* node, int indent, bool quoted)
    {
        flush();
        MarkdownSegment table;
        table.html = html(node);
        table.indent = indent;
        table.quoted = quoted;
        table.table = true;
        m_segments.append(table);
    }

    void emitBlock(cmark_node* node, int indent, bool quoted)
    {
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_CODE_BLOCK) {
            addCode(node, indent, quoted);
        } else if (isTable(node)) {
            addTable(node, indent, quoted);
        } else if (!m_holdsCode.contains(node)) {
            addProse(html(node), indent, quoted);
        } else if (type == CMARK_NODE_BLOCK_QUOTE) {
            for (cmark_node* child = cmark_node_first_child(node); child;) {
                cmark_node* next = cmark_node_next(child);
                emitBlock(child, indent + 1, true);
                child = next;
            }
        } else if (type == CMARK_NODE_LIST) {
            emitList(node, indent, quoted);
        } else {
            addProse(html(node), indent, quoted);
        }
    }

    // A list with code in some item: its items are written as short lists of their own (numbered where
    // they were), and an item's blocks from its first code block on follow one level in.
    void emitList(cmark_node* list, int indent, bool quoted)
    {
        const bool ordered = cmark_node_get_list_type(list) == CMARK_ORDERED_LIST;
        int number = cmark_node_get_list_start(list);
        cmark_node* run = nullptr; // a list of the code-free items met since the last item with code
        auto startList = [&](int start) {
            cmark_node* part = cmark_node_new(CMARK_NODE_LIST);
            cmark_node_set_list_type(part, cmark_node_get_list_type(list));
            cmark_node_set_list_delim(part, cmark_node_get_list_delim(list));
            cmark_node_set_list_tight(part, cmark_node_get_list_tight(list));
            if (ordered)
                cmark_node_set_list_start(part, start);
            return part;
        };
        auto writeList = [&](cmark_node*& part) {
            if (!part)
                return;
            if (!ordered) {
                addProse(html(part), indent, quoted);
            } else {
                // Rich text ignores a list's start number, and the parts of a cut list go on counting: the
                // numbers are written into the items, in a list that draws no markers of its own.
                const char* delimiter = cmark_node_get_list_delim(part) == CMARK_PAREN_DELIM ? ")" : ".";
                int n = cmark_node_get_list_start(part);
                for (cmark_node* item = cmark_node_first_child(part); item;
                     item = cmark_node_next(item), ++n) {
                    cmark_node* marker = cmark_node_new(CMARK_NODE_TEXT);
                    cmark_node_set_literal(
                        marker,
                        QStringLiteral("%1%2 ").arg(n).arg(QLatin1String(delimiter)).toUtf8().constData());
                    cmark_node* first = cmark_node_first_child(item);
                    if (first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH) {
                        cmark_node_prepend_child(first, marker);
                    } else {
                        cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
                        cmark_node_append_child(paragraph, marker);
                        cmark_node_prepend_child(item, paragraph);
                    }
                }
                cmark_node_set_list_type(part, CMARK_BULLET_LIST);
                QString text = html(part);
                text.replace(text.indexOf(QLatin1String("<ul>")), 4,
                             QStringLiteral("<ul style=\"list-style-type:none\">"));
                addProse(text, indent, quoted);
            }
            cmark_node_free(part);
            part = nullptr;
        };
        for (cmark_node* item = cmark_node_first_child(list); item;) {
            cmark_node* nextItem = cmark_node_next(item);
            if (!m_holdsCode.contains(item)) {
                if (!run)
                    run = startList(number);
                cmark_node_unlink(item);
                cmark_node_append_child(run, item);
            } else {
                writeList(run);
                // The item's marker with its leading code-free blocks, then the rest one level in.
                cmark_node* part = startList(number);
                cmark_node* head = cmark_node_new(CMARK_NODE_ITEM);
                cmark_node_append_child(part, head);
                cmark_node* child = cmark_node_first_child(item);
                while (child && !m_holdsCode.contains(child) &&
                       cmark_node_get_type(child) != CMARK_NODE_CODE_BLOCK) {
                    cmark_node* next = cmark_node_next(child);
                    cmark_node_unlink(child);
                    cmark_node_append_child(head, child);
                    child = next;
                }
                writeList(part);
                while (child) {
                    cmark_node* next = cmark_node_next(child);
                    emitBlock(child, indent + 1, quoted);
                    child = next;
                }
            }
            ++number;
            item = nextItem;
        }
        writeList(run);
    }

    cmark_llist* m_extensions;
    const QSet<cmark_node*>& m_plainBlocks;
    QSet<cmark_node*> m_holdsCode;
    QList<MarkdownSegment> m_segments;
    QString m_prose;
    int m_indent = 0;
    bool m_quoted = false;
};

} // namespace

bool MarkdownRenderer::isOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("mailto")) &&
           (scheme == QLatin1String("mailto") || !url.host().isEmpty());
}

void MarkdownRenderer::prepare()
{
    cmark_gfm_core_extensions_ensure_registered();
}

QList<MarkdownSegment> MarkdownRenderer::render(const QString& markdown)
{
    prepare();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    defuseLinksAndImages(document.get());
    flattenDeepNesting(document.get());
    QSet<cmark_node*> plainBlocks;
    replaceLargeTables(document.get(), utf8, plainBlocks);
    cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser.get());

    QList<MarkdownSegment> segments = SegmentBuilder(extensions, plainBlocks).build(document.get());
    for (MarkdownSegment& segment : segments) {
        if (segment.kind == MarkdownSegment::Kind::Prose)
            segment.html = adaptForQt(segment.html, QStringLiteral("#8e8e93"));
    }
    return segments;
}
