#include "chat_ui/MarkdownView.h"

#include "chat_ui/CodeBlockWidget.h"
#include "chat_ui/PieceColumnLayout.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>

namespace {

// A rich-text label that remembers its height for a width: laying out rich text is the costly part of a
// transcript, and layouts ask the same question many times while nothing in this label changed.
class ProseLabel : public QLabel
{
public:
    using QLabel::QLabel;

    void setProse(const QString& text, int indent, int above)
    {
        if (contentsMargins() != QMargins(indent, above, 0, 0)) {
            m_heights.clear();
            setContentsMargins(indent, above, 0, 0);
        }
        if (text == this->text())
            return;
        m_heights.clear();
        setText(text);
    }
    int heightForWidth(int width) const override
    {
        // A layout pass asks for a few different widths; keep them all while the text stays.
        const auto found = m_heights.constFind(width);
        if (found != m_heights.constEnd())
            return *found;
        if (m_heights.size() > 16)
            m_heights.clear();
        const int height = QLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }
    // The label wraps: its height always comes from heightForWidth, so the hints need no layout of their own
    // (a rich-text label would otherwise lay its text out again at made-up widths for each hint).
    QSize sizeHint() const override
    {
        const int width = std::max(this->width(), 200);
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(40, fontMetrics().height()); }

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            m_heights.clear();
        }
        QLabel::changeEvent(event);
    }

private:
    mutable QHash<int, int> m_heights;
};

// A table of a message. It takes the message's width when its columns fit there, their cells wrapped as
// needed; a table whose columns cannot be narrowed that far keeps the narrowest width they allow and scrolls
// sideways inside the message, its scroll bar under it, instead of being cut off at the message's edge.
class TableBlock : public QScrollArea
{
public:
    explicit TableBlock(QWidget* parent)
        : QScrollArea(parent)
        , m_label(new ProseLabel)
    {
        setAccessibleName(MarkdownView::tr("Table"));
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(false);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
        setAttribute(Qt::WA_TranslucentBackground);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        m_label->setTextFormat(Qt::RichText);
        m_label->setWordWrap(true);
        m_label->setAutoFillBackground(false);
        m_label->setAccessibleName(MarkdownView::tr("Message text"));
        setWidget(m_label);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    ProseLabel* label() const { return m_label; }

    void setTable(const QString& html, int indent)
    {
        const bool changed = html != m_label->text() || indent != viewportMargins().left();
        m_label->setProse(html, 0, 0);
        if (!changed)
            return;
        m_narrowest = -1;
        setViewportMargins(indent, 0, 0, 0);
        fit();
        updateGeometry();
    }

    // The narrowest width the table's columns allow, each at its longest word.
    int narrowest() const
    {
        if (m_narrowest < 0) {
            QTextDocument document;
            document.setDefaultFont(m_label->font());
            document.setDocumentMargin(0);
            // As the label wraps: at word boundaries only, never inside a word.
            QTextOption wrap = document.defaultTextOption();
            wrap.setWrapMode(QTextOption::WordWrap);
            document.setDefaultTextOption(wrap);
            document.setHtml(m_label->text());
            document.setTextWidth(0);
            m_narrowest = int(std::ceil(document.idealWidth())) + 2;
        }
        return m_narrowest;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int inner = std::max(1, width - viewportMargins().left());
        const int labelWidth = std::max(inner, narrowest());
        int height = m_label->heightForWidth(labelWidth);
        if (labelWidth > inner)
            height += horizontalScrollBar()->sizeHint().height();
        return height;
    }
    QSize sizeHint() const override
    {
        const int width = std::max(this->width(), 200);
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(40, fontMetrics().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        fit();
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_narrowest = -1;
        QScrollArea::changeEvent(event);
    }

private:
    void fit()
    {
        const int width = std::max(viewport()->width(), narrowest());
        m_label->resize(width, m_label->heightForWidth(width));
    }

    ProseLabel* m_label;
    mutable int m_narrowest = -1;
};

QString proseStyle(const QPalette& palette, const MarkdownTheme& theme)
{
    // A small stylesheet for the rich text: quiet inline code, spaced headings, tables that fit.
    const QColor code = theme.inlineCodeBackground.isValid()
                            ? theme.inlineCodeBackground
                            : Theme::withAlpha(Theme::secondaryText(palette), 0.15);
    const QColor link = theme.linkColour.isValid() ? theme.linkColour : Theme::accent(palette);
    QString family = QStringLiteral("monospace");
    if (!theme.codeFamily.isEmpty())
        family = u'\'' + QString(theme.codeFamily).remove(u'\'').remove(u'<').remove(u'>') + u'\'';
    return QStringLiteral("<style>code { font-family: %3; background-color: %1; } "
                          "pre { font-family: %3; } h1, h2, h3 { margin-top: 6px; } "
                          "th { font-weight: 600; } a { color: %2; }</style>")
        .arg(code.name(QColor::HexArgb), link.name(), family);
}

// Whether a piece of prose opens with a heading.
bool startsWithHeading(const QString& html)
{
    return html.size() > 3 && html.startsWith(QLatin1String("<h")) && html.at(2) >= u'1' &&
           html.at(2) <= u'6';
}

} // namespace

MarkdownView::MarkdownView(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new PieceColumnLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(m_theme.blockSpacing);
    setAccessibleName(tr("Formatted message"));
    m_opener = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
}

void MarkdownView::setTheme(const MarkdownTheme& theme)
{
    m_theme = theme;
    // A font without a family or size set takes those of the window, as before any theme.
    QFont body;
    if (!theme.bodyFamily.isEmpty())
        body.setFamilies({theme.bodyFamily});
    if (theme.bodyPointSize > 0)
        body.setPointSizeF(theme.bodyPointSize);
    setFont(body);
    m_layout->setSpacing(theme.blockSpacing);
    for (QWidget* group : std::as_const(m_groups))
        group->layout()->setSpacing(theme.blockSpacing);
    if (!m_markdown.isEmpty())
        rebuild();
}

void MarkdownView::setCodeBlocksAsWidgets(bool asWidgets)
{
    if (m_codeAsWidgets == asWidgets)
        return;
    m_codeAsWidgets = asWidgets;
    rebuild();
}

void MarkdownView::setMarkdown(const QString& markdown)
{
    if (markdown == m_markdown && !m_widgets.isEmpty())
        return;
    m_markdown = markdown;
    rebuild();
}

bool MarkdownView::activateLink(const QString& link)
{
    const QUrl url(link);
    if (!MarkdownRenderer::isOpenableLink(url) || !m_opener)
        return false;
    m_opener(url);
    return true;
}

int MarkdownView::naturalWidth() const
{
    int widest = 0;
    for (QWidget* widget : m_widgets) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (!label)
            return QWIDGETSIZE_MAX;
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        widest = std::max(widest, int(std::ceil(document.idealWidth())) + 2);
    }
    return widest;
}

void MarkdownView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_markdown.isEmpty())
        rebuild();
}

void MarkdownView::paintEvent(QPaintEvent*)
{
    // Pieces of a quote that was cut around its code blocks keep the quote's bar at their side, one unbroken
    // bar down to the next piece of the same quote.
    QPainter painter(this);
    const QColor bar = Theme::withAlpha(Theme::secondaryText(palette()), 0.45);
    const auto areaOf = [this](qsizetype i) {
        QWidget* widget = m_widgets.at(i);
        return widget->geometry().translated(widget->parentWidget()->pos());
    };
    const qsizetype count = std::min(m_widgets.size(), m_segments.size());
    for (qsizetype i = 0; i < count; ++i) {
        const MarkdownSegment& segment = m_segments.at(i);
        if (!segment.quoted || segment.indent <= 0)
            continue;
        const QRect area = areaOf(i);
        int bottom = area.bottom();
        if (i + 1 < count && m_segments.at(i + 1).quoted && m_segments.at(i + 1).indent >= segment.indent)
            bottom = std::max(bottom, areaOf(i + 1).top() - 1);
        const int x = area.x() + (segment.indent - 1) * kIndentStep + 4;
        painter.fillRect(QRect(x, area.y(), 3, bottom - area.y() + 1), bar);
    }
}

void MarkdownView::rebuild()
{
    if (m_codeAsWidgets && m_markdown.size() > kRenderAwayFrom) {
        renderAway();
        return;
    }
    applySegments(MarkdownRenderer::render(m_markdown));
}

void MarkdownView::renderAway()
{
    // Nothing of an older text is built any more; its segments follow when the new ones are ready.
    ++m_buildGeneration;
    if (m_rendering) {
        m_renderAgain = true;
        return;
    }
    m_rendering = true;
    MarkdownRenderer::prepare();
    const QString markdown = m_markdown;
    QtConcurrent::run([markdown] {
        return MarkdownRenderer::render(markdown);
    }).then(this, [this](const QList<MarkdownSegment>& segments) {
        m_rendering = false;
        applySegments(segments);
        // The text changed meanwhile (a streamed answer): render its newest form too.
        if (std::exchange(m_renderAgain, false))
            renderAway();
    });
}

void MarkdownView::applySegments(const QList<MarkdownSegment>& segments)
{
    m_segments = segments;
    if (!m_codeAsWidgets) {
        QString html;
        for (const MarkdownSegment& segment : std::as_const(m_segments)) {
            if (segment.kind == MarkdownSegment::Kind::Prose) {
                html += segment.html;
                continue;
            }
            // A caption is one label: code too large for rich text shows only its beginning there.
            const QString code = segment.plain
                                     ? segment.code.left(MarkdownRenderer::kMaxHighlightedCode) + u'…'
                                     : segment.code;
            html += QStringLiteral("<pre>") + code.toHtmlEscaped() + QStringLiteral("</pre>");
        }
        m_segments = {MarkdownSegment{MarkdownSegment::Kind::Prose, html, {}, std::nullopt}};
    }
    m_built = 0;
    ++m_buildGeneration;
    buildMore();
}

void MarkdownView::buildMore()
{
    const CodeTheme theme = CodeTheme::forDarkness(Theme::isDark(palette()));
    qsizetype spent = 0;
    bool stopsChanged = false;
    for (; m_built < m_segments.size(); ++m_built) {
        const qsizetype i = m_built;
        const MarkdownSegment& segment = m_segments.at(i);
        const bool prose = segment.kind == MarkdownSegment::Kind::Prose;
        // A very long answer is laid out a part per turn of the event loop, so the window keeps answering
        // while it grows; an ordinary one fits in the first part.
        // A code block is a handful of widgets of its own: it counts for at least kWidgetCost characters.
        const qsizetype cost = prose           ? segment.html.size()
                               : segment.plain ? kWidgetCost
                                               : std::max<qsizetype>(kWidgetCost, segment.code.size());
        if (spent > 0 && spent + cost > kBuildBudget) {
            const quint64 generation = m_buildGeneration;
            QPointer<MarkdownView> self(this);
            // Frame pacing, not application logic.
            QTimer::singleShot(0, this, [self, generation] {
                if (self && self->m_buildGeneration == generation)
                    self->buildMore();
            });
            // Told once the text is built in full: a long answer would otherwise have its stops put in order
            // again after every part.
            m_tabStopsPending = m_tabStopsPending || stopsChanged;
            return;
        }
        spent += cost;
        QWidget* widget = i < m_widgets.size() ? m_widgets.at(i) : nullptr;
        const bool table = prose && segment.table;
        // A widget of the other kind at this place is replaced; one of the same kind is updated in place.
        if (widget && ((qobject_cast<QLabel*>(widget) != nullptr) != (prose && !table) ||
                       (dynamic_cast<TableBlock*>(widget) != nullptr) != table)) {
            widget->parentWidget()->layout()->removeWidget(widget);
            widget->deleteLater();
            m_widgets.removeAt(i);
            widget = nullptr;
        }
        if (!widget) {
            if (table) {
                auto* block = new TableBlock(this);
                connect(block->label(), &QLabel::linkActivated, this, &MarkdownView::activateLink);
                widget = block;
            } else if (prose) {
                auto* label = new ProseLabel(this);
                label->setTextFormat(Qt::RichText);
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
                label->setOpenExternalLinks(false);
                label->setAccessibleName(tr("Message text"));
                connect(label, &QLabel::linkActivated, this, &MarkdownView::activateLink);
                widget = label;
            } else {
                auto* block = new CodeBlockWidget(this);
                connect(block, &CodeBlockWidget::tabStopChanged, this, [this] {
                    if (isComplete())
                        Q_EMIT tabStopsChanged();
                    else
                        m_tabStopsPending = true;
                });
                widget = block;
            }
            m_widgets.insert(i, widget);
            place(i, widget);
            stopsChanged = true;
        }
        const int indent = segment.indent * kIndentStep;
        if (prose) {
            ProseLabel* label = nullptr;
            if (table) {
                auto* block = static_cast<TableBlock*>(widget);
                block->setTable(proseStyle(palette(), m_theme) + segment.html, indent);
                label = block->label();
            } else {
                label = static_cast<ProseLabel*>(widget);
                // A heading stands apart from the text above it (rich text drops the top margin of a
                // label's first line).
                const int above = i > 0 && startsWithHeading(segment.html) ? m_theme.headingGap : 0;
                label->setProse(proseStyle(palette(), m_theme) + segment.html, indent, above);
            }
            // Links can be reached with Tab and opened with Return; text without links is no Tab stop.
            const bool links = segment.html.contains(QLatin1String("<a "));
            Qt::TextInteractionFlags flags = Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse;
            if (links)
                flags |= Qt::LinksAccessibleByKeyboard;
            if (label->textInteractionFlags() != flags) {
                label->setTextInteractionFlags(flags);
                label->setFocusPolicy(links ? Qt::TabFocus : Qt::NoFocus);
                stopsChanged = true;
            }
        } else {
            auto* block = static_cast<CodeBlockWidget*>(widget);
            block->setIndent(indent);
            block->setCodeFont(m_theme.codeFamily, m_theme.codeScale);
            block->setCode(segment.code, segment.language, theme, segment.plain);
        }
    }
    while (m_widgets.size() > m_segments.size()) {
        QWidget* widget = m_widgets.takeLast();
        widget->parentWidget()->layout()->removeWidget(widget);
        widget->deleteLater();
    }
    const qsizetype groups = (m_widgets.size() + kGroupSize - 1) / kGroupSize;
    while (m_groups.size() > groups) {
        QWidget* group = m_groups.takeLast();
        m_layout->removeWidget(group);
        group->deleteLater();
    }
    const bool pending = std::exchange(m_tabStopsPending, false);
    if (stopsChanged || pending)
        Q_EMIT tabStopsChanged();
}

void MarkdownView::place(qsizetype index, QWidget* widget)
{
    const qsizetype number = index / kGroupSize;
    while (m_groups.size() <= number) {
        auto* group = new QWidget(this);
        auto* layout = new PieceColumnLayout(group);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(m_layout->spacing());
        m_layout->addWidget(group);
        m_groups.append(group);
    }
    QWidget* group = m_groups.at(number);
    widget->setParent(group);
    static_cast<PieceColumnLayout*>(group->layout())->insertWidget(int(index % kGroupSize), widget);
}
