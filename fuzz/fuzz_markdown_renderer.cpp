// Feeds arbitrary text to the renderer of chat answers: whatever the Markdown, the pieces it returns hold
// only the markup it makes itself: no images, and no links other than http, https and mailto.
#include "chat_ui/MarkdownRenderer.h"

#include <QRegularExpression>

#include <cstdint>

namespace {

QString unescaped(QString value)
{
    return value.replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString markdown = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QRegularExpression image(QStringLiteral("<\\s*img"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression link(QStringLiteral("href\\s*=\\s*\"([^\"]*)\""),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const MarkdownSegment& segment : MarkdownRenderer::render(markdown)) {
        if (segment.kind != MarkdownSegment::Kind::Prose)
            continue;
        if (segment.html.contains(image))
            __builtin_trap(); // an image would make the view read a file or fetch an address
        for (auto it = link.globalMatch(segment.html); it.hasNext();) {
            const QString href = unescaped(it.next().captured(1));
            const QString scheme = href.section(u':', 0, 0).toLower();
            if (!href.contains(u':') || (scheme != u"http" && scheme != u"https" && scheme != u"mailto"))
                __builtin_trap(); // only addresses a person may open stay links
        }
    }
    return 0;
}
