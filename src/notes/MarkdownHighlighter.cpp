#include "notes/MarkdownHighlighter.h"

#include <QFontDatabase>
#include <QList>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>

#include <optional>

namespace {

// The colour with its alpha set to a, as markers are given their strength: the text colour at 0.4 is a
// marker a reader looks past.
QColor alpha(QColor color, double a)
{
    color.setAlphaF(float(a));
    return color;
}

// The formats of one line, collected pass after pass as ranges; where ranges overlap, later ones are merged
// over earlier ones. One sweep over the ranges' ends in order keeps the ranges that cover the current
// stretch, so a line costs in proportion to its ranges, however many it holds: at any point only a few
// overlap.
class LineFormats
{
public:
    explicit LineFormats(qsizetype length)
        : m_length(int(length))
    {}
    void merge(qsizetype start, qsizetype length, const QTextCharFormat& format)
    {
        const int from = int(std::max<qsizetype>(start, 0));
        const int to = int(std::min<qsizetype>(start + length, m_length));
        if (from < to)
            m_ranges.append({from, to, format});
    }
    template <typename Apply>
    void flush(Apply apply) const
    {
        if (m_ranges.isEmpty())
            return;
        // Each range starts and ends once; a range is known by its place in the order of merging.
        struct End
        {
            int at;
            int range;
        };
        QList<End> ends;
        ends.reserve(m_ranges.size() * 2);
        for (int i = 0; i < int(m_ranges.size()); ++i) {
            ends.append({m_ranges[i].from, i});
            ends.append({m_ranges[i].to, i});
        }
        std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) { return a.at < b.at; });
        // The ranges covering the stretch after the current point, in the order they were merged.
        QVarLengthArray<int, 16> covering;
        for (qsizetype i = 0; i < ends.size();) {
            const int at = ends[i].at;
            for (; i < ends.size() && ends[i].at == at; ++i) {
                const int range = ends[i].range;
                if (m_ranges[range].from == at) {
                    covering.insert(std::lower_bound(covering.begin(), covering.end(), range), range);
                } else {
                    const auto it = std::lower_bound(covering.begin(), covering.end(), range);
                    if (it != covering.end() && *it == range)
                        covering.erase(it);
                }
            }
            if (i == ends.size() || covering.isEmpty())
                continue;
            QTextCharFormat merged;
            for (const int range : covering)
                merged.merge(m_ranges[range].format);
            apply(at, ends[i].at - at, merged);
        }
    }

private:
    struct Range
    {
        int from;
        int to;
        QTextCharFormat format;
    };
    int m_length;
    QList<Range> m_ranges;
};

QTextCharFormat foreground(const QColor& color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

const QRegularExpression& re(const char* pattern)
{
    // Each caller passes a literal; compiled once per pattern.
    thread_local QHash<const char*, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end())
        it = cache.insert(pattern, QRegularExpression(QString::fromUtf8(pattern)));
    return *it;
}

// Matches of a pattern over the line, or none when a cheap check showed the line cannot hold one (no
// pattern here matches an empty text).
QRegularExpressionMatchIterator scan(bool worth, const char* pattern, const QString& text)
{
    static const QString empty;
    return re(pattern).globalMatch(worth ? text : empty);
}

} // namespace

MarkdownHighlighter::MarkdownHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document)
    , m_colors(colorsFor(false))
    , m_baseFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
{
    updateMonoFont();
}

void MarkdownHighlighter::updateMonoFont()
{
    const double base = m_baseFont.pointSizeF() > 0 ? m_baseFont.pointSizeF() : 11.0;
    m_mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_mono.setPointSizeF(std::max(6.0, base - 1));
}

MarkdownHighlighter::Colors MarkdownHighlighter::colorsFor(bool dark)
{
    Colors c;
    c.text = dark ? QColor(0xe8, 0xe8, 0xea) : QColor(0x1d, 0x1d, 0x1f);
    c.dim = alpha(c.text, 0.35);
    c.secondary = alpha(c.text, 0.55);
    c.blue = dark ? QColor(0x40, 0x9c, 0xff) : QColor(0x00, 0x6a, 0xd6);
    c.purple = dark ? QColor(0xc7, 0x7d, 0xf0) : QColor(0x8e, 0x3c, 0xc0);
    c.orange = dark ? QColor(0xff, 0xa3, 0x3a) : QColor(0xc8, 0x6a, 0x00);
    c.green = dark ? QColor(0x5c, 0xd0, 0x6c) : QColor(0x1e, 0x8a, 0x3a);
    c.yellow = QColor(0xff, 0xd6, 0x0a);
    c.gray = QColor(0x8e, 0x8e, 0x93);
    c.quoteText = dark ? QColor(0xb0, 0xb0, 0xb5) : QColor(0x55, 0x55, 0x5a);
    return c;
}

void MarkdownHighlighter::setColors(const Colors& colors)
{
    m_colors = colors;
    rehighlight();
}

void MarkdownHighlighter::setBaseFont(const QFont& font)
{
    m_baseFont = font;
    updateMonoFont();
    rehighlight();
}

bool MarkdownHighlighter::isOpenableUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

std::optional<QUrl> MarkdownHighlighter::linkAt(const QString& line, int position)
{
    for (auto it = re(R"(\[([^\]]+)\]\(([^\)]+)\))").globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        if (position >= m.capturedStart(0) && position < m.capturedEnd(0)) {
            const QUrl url(m.captured(2).trimmed(), QUrl::StrictMode);
            return isOpenableUrl(url) ? std::optional(url) : std::nullopt;
        }
    }
    for (auto it = re(R"(<((?:https?://|mailto:)[^>]+)>)").globalMatch(line); it.hasNext();) {
        const auto m = it.next();
        if (position >= m.capturedStart(0) && position < m.capturedEnd(0)) {
            const QUrl url(m.captured(1), QUrl::StrictMode);
            return isOpenableUrl(url) ? std::optional(url) : std::nullopt;
        }
    }
    return std::nullopt;
}

void MarkdownHighlighter::highlightBlock(const QString& line)
{
    // A line past a generous length (pasted data, say) is shown plainly, and so is each piece the editor
    // holds a longer line in. Qt lays a line out again whenever its formats are set, even to the same ones,
    // so a styled line is laid out twice per keystroke: harmless for a sentence, a freeze for a line of a few
    // hundred kilobytes. Such a line also keeps its layout between keystrokes, so placing the caret and
    // drawing do not measure the whole line once more.
    const bool isLong = line.size() > longestStyledLine || LongLinePieces::isPiece(currentBlock());
    if (QTextLayout* layout = currentBlock().layout())
        layout->setCacheEnabled(isLong);
    if (isLong) {
        setCurrentBlockState(previousBlockState() == InCodeBlock ? InCodeBlock : Normal);
        return;
    }
    // An empty line has nothing to style and only carries a code block on: a new note's first line compiles
    // none of the patterns below, which the start of the first screen would otherwise wait for.
    if (line.isEmpty()) {
        setCurrentBlockState(previousBlockState() == InCodeBlock ? InCodeBlock : Normal);
        return;
    }
    const QString& text = line;
    const Colors& c = m_colors;
    const double base = m_baseFont.pointSizeF() > 0 ? m_baseFont.pointSizeF() : 11.0;
    const QFont& mono = m_mono;
    LineFormats formats(text.size());
    // Markers stay in the text, dimmed to these strengths of the text colour.
    const QTextCharFormat dim04 = foreground(alpha(c.text, 0.4));
    const QTextCharFormat dim05 = foreground(alpha(c.text, 0.5));

    // Fenced code blocks carry over from line to line.
    const bool inCode = previousBlockState() == InCodeBlock;
    static const QRegularExpression fence(QStringLiteral("^\\s*```([a-zA-Z0-9]*)\\s*$"));
    const auto fenceMatch = fence.match(text);
    if (inCode || fenceMatch.hasMatch()) {
        QTextCharFormat block;
        block.setBackground(alpha(c.gray, 0.1));
        block.setFont(mono, QTextCharFormat::FontPropertiesSpecifiedOnly);
        block.setFontFamilies(mono.families());
        block.setFontPointSize(mono.pointSizeF());
        if (fenceMatch.hasMatch()) {
            QTextCharFormat marker = block;
            marker.setForeground(c.secondary);
            formats.merge(0, text.size(), marker);
            if (!inCode && fenceMatch.capturedLength(1) > 0) {
                QTextCharFormat language;
                language.setForeground(c.blue);
                language.setFontWeight(QFont::Bold);
                formats.merge(fenceMatch.capturedStart(1), fenceMatch.capturedLength(1), language);
            }
            setCurrentBlockState(inCode ? Normal : InCodeBlock);
        } else {
            QTextCharFormat code = block;
            code.setForeground(c.green);
            formats.merge(0, text.size(), code);
            setCurrentBlockState(InCodeBlock);
        }
        formats.flush([this](int s, int l, const QTextCharFormat& f) { setFormat(s, l, f); });
        return;
    }
    setCurrentBlockState(Normal);

    const bool hasEmphasis = text.contains(u'*') || text.contains(u'_');
    // Headings.
    if (const auto m = re(R"(^(#{1,6})[ \t]+(.+)$)").match(text.startsWith(u'#') ? text : QString());
        m.hasMatch()) {
        // The sizes of a 13 pt body text, scaled to this one: levels 5 and 6 are no larger than body text.
        static constexpr double sizes[] = {24, 20, 18, 16, 14, 12};
        const double size = sizes[m.capturedLength(1) - 1] * base / 13.0;
        QTextCharFormat heading;
        heading.setFontPointSize(size);
        heading.setFontWeight(QFont::Bold);
        formats.merge(m.capturedStart(2), m.capturedLength(2), heading);
        QTextCharFormat marker = dim05;
        marker.setFontPointSize(size);
        formats.merge(m.capturedStart(1), m.capturedLength(1), marker);
    }
    auto markers = [&](const QRegularExpressionMatch& m, int open, int close,
                       const QTextCharFormat& markerFormat) {
        formats.merge(m.capturedStart(open), m.capturedLength(open), markerFormat);
        formats.merge(m.capturedStart(close), m.capturedLength(close), markerFormat);
    };
    // Bold.
    for (auto it = scan(hasEmphasis, R"((\*\*|__)(.+?)(\*\*|__))", text); it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        bold.setFontPointSize(base);
        formats.merge(m.capturedStart(2), m.capturedLength(2), bold);
        markers(m, 1, 3, dim04);
    }
    // Italic: a single marker that touches no other marker.
    for (auto it = scan(hasEmphasis, R"((?<!\*|_)(\*|_)(?!\*|_)(.+?)(?<!\*|_)(\*|_)(?!\*|_))", text);
         it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat italic;
        italic.setFontItalic(true);
        italic.setFontPointSize(base);
        formats.merge(m.capturedStart(2), m.capturedLength(2), italic);
        markers(m, 1, 3, dim04);
    }
    // Strikethrough.
    for (auto it = scan(text.contains(QStringLiteral("~~")), R"((~~)(.+?)(~~))", text); it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat strike;
        strike.setFontStrikeOut(true);
        formats.merge(m.capturedStart(2), m.capturedLength(2), strike);
        markers(m, 1, 3, dim04);
    }
    // Highlight.
    for (auto it = scan(text.contains(QStringLiteral("==")), R"((==)(.+?)(==))", text); it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat mark;
        mark.setBackground(alpha(c.yellow, 0.3));
        formats.merge(m.capturedStart(2), m.capturedLength(2), mark);
        markers(m, 1, 3, dim04);
    }
    // Inline code.
    for (auto it = scan(text.contains(u'`'), R"(`([^`]+)`)", text); it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat code;
        code.setBackground(alpha(c.gray, 0.15));
        code.setFontFamilies(mono.families());
        code.setFontPointSize(mono.pointSizeF());
        formats.merge(m.capturedStart(0), m.capturedLength(0), code);
        formats.merge(m.capturedStart(1), m.capturedLength(1), foreground(c.purple));
        formats.merge(m.capturedStart(0), 1, foreground(alpha(c.text, 0.6)));
        formats.merge(m.capturedEnd(0) - 1, 1, foreground(alpha(c.text, 0.6)));
    }
    // Lists.
    for (const char* pattern : {R"(^([ \t]*)([-*+])[ \t]+(.+)$)", R"(^([ \t]*)(\d+\.)[ \t]+(.+)$)"}) {
        const auto m = re(pattern).match(text);
        if (!m.hasMatch())
            continue;
        const int indent = int(m.capturedLength(1));
        const int level = indent / 2;
        const QColor markerColor = level == 0 ? c.blue : level == 1 ? c.purple : c.orange;
        QTextCharFormat marker = foreground(markerColor);
        marker.setFontWeight(QFont::DemiBold);
        formats.merge(m.capturedStart(2), m.capturedLength(2), marker);
        if (indent >= 1)
            formats.merge(m.capturedStart(1), m.capturedLength(1), foreground(c.dim));
        // Task items: the box takes the marker's look, and a done item's text steps back.
        if (const auto task = re(R"(^\[([ xX])\](?=\s|$))").match(m.captured(3)); task.hasMatch()) {
            formats.merge(m.capturedStart(3), 3, marker);
            if (task.captured(1) != u' ')
                formats.merge(m.capturedStart(3) + 3, m.capturedLength(3) - 3, foreground(c.secondary));
        }
        if (level >= 2) {
            QTextCharFormat deep;
            deep.setBackground(alpha(c.text, std::min(1.0, level * 0.03)));
            formats.merge(0, text.size(), deep);
        }
    }
    // Links.
    for (auto it = scan(text.contains(QStringLiteral("](")), R"(\[([^\]]+)\]\(([^\)]+)\))", text);
         it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat link = foreground(c.blue);
        link.setFontUnderline(true);
        const QUrl url(m.captured(2).trimmed(), QUrl::StrictMode);
        if (isOpenableUrl(url)) {
            link.setAnchor(true);
            link.setAnchorHref(url.toString());
        }
        formats.merge(m.capturedStart(1), m.capturedLength(1), link);
        const qsizetype start = m.capturedStart(0);
        const qsizetype textLength = m.capturedLength(1);
        for (qsizetype at : {start, start + textLength + 1, start + textLength + 2, m.capturedEnd(0) - 1})
            formats.merge(at, 1, dim05);
        QTextCharFormat address = dim04;
        address.setFontPointSize(std::max(6.0, base - 2));
        formats.merge(m.capturedStart(2), m.capturedLength(2), address);
    }
    for (auto it = scan(text.contains(u'<'), R"(<(https?://[^>]+)>)", text); it.hasNext();) {
        const auto m = it.next();
        QTextCharFormat link = foreground(c.blue);
        link.setFontUnderline(true);
        formats.merge(m.capturedStart(1), m.capturedLength(1), link);
        formats.merge(m.capturedStart(0), 1, dim04);
        formats.merge(m.capturedEnd(0) - 1, 1, dim04);
    }
    // Table rows: the cell bars and the row under the header step back, the cells keep the text's look.
    if (text.contains(u'|')) {
        if (re(R"(^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$)").match(text).hasMatch()) {
            formats.merge(0, text.size(), dim04);
        } else if (re(R"(^\s*\|.*\|\s*$)").match(text).hasMatch()) {
            for (qsizetype at = text.indexOf(u'|'); at >= 0; at = text.indexOf(u'|', at + 1))
                formats.merge(at, 1, dim05);
        }
    }
    // Block quotes: a quiet grey band, so a quote never looks like selected text.
    if (const auto m = re(R"(^([ \t]*)(>+)[ \t]+(.+)$)").match(text); m.hasMatch()) {
        const int depth = int(m.capturedLength(2));
        QTextCharFormat quote;
        quote.setBackground(alpha(c.gray, std::min(1.0, 0.12 + (depth - 1) * 0.05)));
        formats.merge(0, text.size(), quote);
        QTextCharFormat marker = foreground(alpha(c.blue, 0.7));
        marker.setFontWeight(QFont::DemiBold);
        formats.merge(m.capturedStart(2), m.capturedLength(2), marker);
        QTextCharFormat quoted = foreground(c.quoteText);
        quoted.setFontItalic(true);
        formats.merge(m.capturedStart(3), m.capturedLength(3), quoted);
        if (m.capturedLength(1) > 0)
            formats.merge(m.capturedStart(1), m.capturedLength(1), foreground(c.dim));
    }
    // Horizontal rules: the line becomes a short grey bar, its marks shrunk to a faint 6 pt inside it.
    if (const auto m = re(R"(^\s*([-*_]{3,})\s*$)").match(text); m.hasMatch()) {
        setCurrentBlockState(Rule);
        QTextCharFormat bar;
        bar.setBackground(alpha(c.gray, 0.4));
        formats.merge(m.capturedStart(0), m.capturedLength(0), bar);
        QTextCharFormat marks = foreground(alpha(c.text, 0.1));
        marks.setFontPointSize(6);
        formats.merge(m.capturedStart(1), m.capturedLength(1), marks);
    }
    formats.flush([this](int s, int l, const QTextCharFormat& f) { setFormat(s, l, f); });
}
