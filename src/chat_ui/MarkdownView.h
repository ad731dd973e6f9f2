#pragma once

#include "chat_ui/MarkdownRenderer.h"
#include "ui/ThemeOption.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class PieceColumnLayout;

// Markdown shown as selectable rich text, with each fenced code block as its own code-block widget (coloured
// when the block names a language). Setting new text reuses the widgets already there where it can, so a
// streamed answer does not rebuild its whole bubble for every token. A very long text is parsed on a worker
// thread and gets its widgets a part per turn of the event loop.
class MarkdownView : public QWidget
{
    Q_OBJECT

public:
    // How far a piece inside a list item or a quote is moved in, per level.
    static constexpr int kIndentStep = 32;
    // How much text is laid out in one turn of the event loop (characters of rich text or code).
    static constexpr qsizetype kBuildBudget = 16 * 1024;
    static constexpr qsizetype kWidgetCost = 4000;
    // Texts longer than this are parsed on a worker thread, so the window does not wait for the parser.
    static constexpr qsizetype kRenderAwayFrom = 64 * 1024;
    // The pieces sit in groups of this many: a piece added to a long answer then lays out its own group and
    // the list of groups, not every piece of the answer again.
    static constexpr qsizetype kGroupSize = 32;

    explicit MarkdownView(QWidget* parent = nullptr);

    void setMarkdown(const QString& markdown);
    // The fonts, spacing and colours the text is drawn with.
    void setTheme(const MarkdownTheme& theme);
    const MarkdownTheme& theme() const { return m_theme; }
    QString markdown() const { return m_markdown; }
    // Code blocks become plain prose (image captions keep the code style of the text).
    void setCodeBlocksAsWidgets(bool asWidgets);
    const QList<MarkdownSegment>& segments() const { return m_segments; }
    // Whether the text is parsed and every segment has its widget (a very long text is parsed away from the
    // window and gets its widgets over several turns of the loop).
    bool isComplete() const { return !m_rendering && m_built >= m_segments.size(); }
    // The width the text takes without wrapping (a code block counts as wide as the view allows).
    int naturalWidth() const;
    // Who opens a clicked link; only http, https and mailto links ever reach it. Defaults to the desktop.
    void setLinkOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }

    // Opens the link through the opener when its scheme is allowed; returns whether it did.
    bool activateLink(const QString& link);

Q_SIGNALS:
    // A piece that takes the keyboard came or went, or a piece began or ceased to take it.
    void tabStopsChanged();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void renderAway();
    void applySegments(const QList<MarkdownSegment>& segments);
    void buildMore();
    // Puts a piece's widget at its place, in its group (made when needed).
    void place(qsizetype index, QWidget* widget);

    QString m_markdown;
    MarkdownTheme m_theme;
    QList<MarkdownSegment> m_segments;
    PieceColumnLayout* m_layout = nullptr;
    QList<QWidget*> m_widgets;
    QList<QWidget*> m_groups;
    qsizetype m_built = 0;
    quint64 m_buildGeneration = 0;
    bool m_rendering = false;
    bool m_renderAgain = false;
    bool m_codeAsWidgets = true;
    // A stop came or went while the text was still being built.
    bool m_tabStopsPending = false;
    std::function<void(const QUrl&)> m_opener;
};
