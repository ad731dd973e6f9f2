/*
 * Breaks a check box's text into lines that fit its width. Lines are worked out from the whole
 * text in m_text, so breaks made for one width do not carry over to the next. Wrapping and size
 * hints both measure through sizeFor(), which lets the style add the room for the indicator.
 */
#include "ui/WrappingCheckBox.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionButton>

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
    , m_text(text)
{
    setAccessibleName(text);
    // Narrower than its one line (a check box holds out for that), taller as its lines grow.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::CheckBox);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappingCheckBox::sizeFor(const QString& text) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = text;
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text);
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, textSize, this);
}

// Fills each line greedily. If "one two" fits and "one two three" does not, "three" starts the
// next line. A line's first word is taken even when too wide, so words are not split; runs of
// spaces become one.
QString WrappingCheckBox::linesFor(int width) const
{
    QStringList lines;
    QString line;
    for (const QString& word : m_text.split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        if (!line.isEmpty() && sizeFor(longer).width() > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(u'\n');
}

QSize WrappingCheckBox::sizeHint() const
{
    return sizeFor(m_text);
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // As narrow as the longest word allows.
    int widest = 0;
    for (const QString& word : m_text.split(u' ', Qt::SkipEmptyParts))
        widest = qMax(widest, sizeFor(word).width());
    // This height is for the unwrapped text; heightForWidth() gives that of the wrapped lines.
    return {widest, sizeFor(m_text).height()};
}

int WrappingCheckBox::heightForWidth(int width) const
{
    return sizeFor(linesFor(width)).height();
}

void WrappingCheckBox::resizeEvent(QResizeEvent* event)
{
    QCheckBox::resizeEvent(event);
    const QString lines = linesFor(width());
    // Setting the text only on a change keeps a resize that alters no line from asking for another
    // layout.
    if (lines != text()) {
        setText(lines);
        updateGeometry();
    }
}

void WrappingCheckBox::changeEvent(QEvent* event)
{
    QCheckBox::changeEvent(event);
    // A new font or style changes which words fit although the width stays the same.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && isVisible())
        setText(linesFor(width()));
}
