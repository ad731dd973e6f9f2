#include "chat_ui/MarkdownRenderer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QByteArray>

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

// Qt's rich text knows no checkboxes and no <del>; give task items their symbols and tables their lines.
QString adaptForQt(QString html)
{
    html.replace(QLatin1String("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "),
                 QStringLiteral("☑ "));
    html.replace(QLatin1String("<input type=\"checkbox\" disabled=\"\" /> "), QStringLiteral("☐ "));
    html.replace(QLatin1String("<del>"), QLatin1String("<s>"));
    html.replace(QLatin1String("</del>"), QLatin1String("</s>"));
    html.replace(QLatin1String("<table>"),
                 QLatin1String("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                               "style=\"border-collapse:collapse\">"));
    return html;
}

} // namespace

bool MarkdownRenderer::isOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("mailto")) &&
           (scheme == QLatin1String("mailto") || !url.host().isEmpty());
}

QList<MarkdownSegment> MarkdownRenderer::render(const QString& markdown)
{
    cmark_gfm_core_extensions_ensure_registered();
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    defuseLinksAndImages(document.get());
    cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser.get());

    QList<MarkdownSegment> segments;
    QString prose;
    auto flushProse = [&] {
        if (!prose.isEmpty())
            segments.append(
                MarkdownSegment{MarkdownSegment::Kind::Prose, adaptForQt(prose), {}, std::nullopt});
        prose.clear();
    };
    for (cmark_node* node = cmark_node_first_child(document.get()); node; node = cmark_node_next(node)) {
        if (cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK) {
            flushProse();
            MarkdownSegment code;
            code.kind = MarkdownSegment::Kind::Code;
            code.code = QString::fromUtf8(cmark_node_get_literal(node));
            if (code.code.endsWith(u'\n'))
                code.code.chop(1);
            const QString info = QString::fromUtf8(cmark_node_get_fence_info(node)).trimmed();
            const QString language = info.section(u' ', 0, 0);
            if (!language.isEmpty())
                code.language = language;
            segments.append(code);
            continue;
        }
        // One segment per block: a streamed answer then changes only its last paragraph's widget.
        char* html = cmark_render_html(node, options, extensions);
        prose = QString::fromUtf8(html);
        free(html);
        flushProse();
    }
    flushProse();
    return segments;
}
