#pragma once

#include <QPlainTextDocumentLayout>

// The editor's plain-text layout with room above and below each horizontal rule. The room is the layout's
// own: the rule's paragraph keeps the text and format it has, so nothing of it enters the undo history. The
// highlighter marks a rule's paragraph (MarkdownHighlighter::Rule); the lines of such a paragraph sit
// ruleSpacing lower, and the paragraph is that much taller again below them, so the caret, clicks and
// drawing all follow.
class NoteDocumentLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    static constexpr qreal ruleSpacing = 12;

    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    QRectF blockBoundingRect(const QTextBlock& block) const override;
};
