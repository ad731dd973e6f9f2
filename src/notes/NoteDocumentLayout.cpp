#include "notes/NoteDocumentLayout.h"

#include "notes/MarkdownHighlighter.h"

#include <QTextBlock>
#include <QTextLayout>

QRectF NoteDocumentLayout::blockBoundingRect(const QTextBlock& block) const
{
    // Lays the paragraph out first where it has not been.
    QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    if (!block.isVisible() || block.userState() != MarkdownHighlighter::Rule)
        return rect;
    QTextLayout* layout = block.layout();
    // A paragraph laid out afresh has its first line at the top.
    if (layout->lineCount() > 0 && layout->lineAt(0).y() < ruleSpacing) {
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            line.setPosition(line.position() + QPointF(0, ruleSpacing));
        }
        rect = QPlainTextDocumentLayout::blockBoundingRect(block);
    }
    return rect.adjusted(0, 0, 0, ruleSpacing);
}
