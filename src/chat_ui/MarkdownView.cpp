#include "chat_ui/MarkdownView.h"

#include "chat_ui/CodeBlockWidget.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QTextDocument>

#include <QVBoxLayout>
#include <cmath>

namespace {

// A rich-text label that remembers its height for a width: laying out rich text is the costly part of a
// transcript, and layouts ask the same question many times while nothing in this label changed.
class ProseLabel : public QLabel
{
public:
    using QLabel::QLabel;

    void setProse(const QString& text)
    {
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

QString proseStyle(const QPalette& palette)
{
    // A small stylesheet for the rich text: quiet inline code, spaced headings, tables that fit.
    const QString code = Theme::withAlpha(Theme::secondaryText(palette), 0.15).name(QColor::HexArgb);
    return QStringLiteral("<style>code { font-family: monospace; background-color: %1; } "
                          "pre { font-family: monospace; } h1, h2, h3 { margin-top: 6px; } "
                          "th { font-weight: 600; } a { color: %2; }</style>")
        .arg(code, Theme::accent(palette).name());
}

} // namespace

MarkdownView::MarkdownView(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    setAccessibleName(tr("Formatted message"));
    m_opener = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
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

void MarkdownView::rebuild()
{
    m_segments = MarkdownRenderer::render(m_markdown);
    if (!m_codeAsWidgets) {
        QString html;
        for (const MarkdownSegment& segment : std::as_const(m_segments)) {
            html += segment.kind == MarkdownSegment::Kind::Prose
                        ? segment.html
                        : QStringLiteral("<pre>") + segment.code.toHtmlEscaped() + QStringLiteral("</pre>");
        }
        m_segments = {MarkdownSegment{MarkdownSegment::Kind::Prose, html, {}, std::nullopt}};
    }
    const CodeTheme theme = CodeTheme::forDarkness(Theme::isDark(palette()));
    const QString style = proseStyle(palette());
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        const MarkdownSegment& segment = m_segments.at(i);
        const bool prose = segment.kind == MarkdownSegment::Kind::Prose;
        QWidget* widget = i < m_widgets.size() ? m_widgets.at(i) : nullptr;
        // A widget of the other kind at this place is replaced; one of the same kind is updated in place.
        if (widget && (qobject_cast<QLabel*>(widget) != nullptr) != prose) {
            m_layout->removeWidget(widget);
            widget->deleteLater();
            m_widgets.removeAt(i);
            widget = nullptr;
        }
        if (!widget) {
            if (prose) {
                auto* label = new ProseLabel(this);
                label->setTextFormat(Qt::RichText);
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
                label->setOpenExternalLinks(false);
                label->setAccessibleName(tr("Message text"));
                connect(label, &QLabel::linkActivated, this, &MarkdownView::activateLink);
                widget = label;
            } else {
                widget = new CodeBlockWidget(this);
            }
            m_layout->insertWidget(int(i), widget);
            m_widgets.insert(i, widget);
        }
        if (prose) {
            static_cast<ProseLabel*>(widget)->setProse(style + segment.html);
        } else
            static_cast<CodeBlockWidget*>(widget)->setCode(segment.code, segment.language, theme);
    }
    while (m_widgets.size() > m_segments.size()) {
        QWidget* widget = m_widgets.takeLast();
        m_layout->removeWidget(widget);
        widget->deleteLater();
    }
}
