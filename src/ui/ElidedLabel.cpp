/*
 * Keeps the full text apart from what QLabel shows, and works the shown form out again when the
 * text, line limit, size or font changes. Each of these goes through elide(), which measures the
 * full text against the contents width, sets the label's text and decides on the tooltip. The
 * preferred width comes from the full text, so a shortened label still asks for room to show it
 * whole.
 */
#include "ui/ElidedLabel.h"

#include "ui/PlainText.h"

#include <QEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    elide();
    updateGeometry();
}

void ElidedLabel::setMaximumLines(int lines)
{
    // Zero or a negative count means one line.
    m_lines = std::max(1, lines);
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right() + 1,
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for a few letters and the ellipsis.
    const QMargins margins = contentsMargins();
    const int least = fontMetrics().horizontalAdvance(m_fullText.left(3) + QStringLiteral("…"));
    return {qMin(least, sizeHint().width()) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide()
{
    const int room = contentsRect().width();
    const QString shown = fontMetrics().horizontalAdvance(m_fullText) <= room ? m_fullText
                          : m_lines > 1 ? PlainText::elidedLines(m_fullText, fontMetrics(), room, m_lines)
                                        : fontMetrics().elidedText(m_fullText, Qt::ElideRight, room);
    // Unchanged text asks for no new layout, so the resizes that updateGeometry() may cause come
    // to rest.
    if (shown != text()) {
        setText(shown);
        // Another number of lines asks for another height.
        updateGeometry();
    }
    // Broken on to more lines at its spaces, the text is still shown whole.
    const bool whole =
        shown == m_fullText || (shown.contains(u'\n') && !shown.endsWith(QStringLiteral("…")) &&
                                QString(shown).replace(u'\n', u' ') == m_fullText.simplified());
    // "one two" shown as "one\ntwo" counts as whole and gets no tooltip.
    setToolTip(whole ? QString() : PlainText::toolTip(m_fullText));
}
