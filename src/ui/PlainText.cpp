#include "ui/PlainText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

QString PlainText::toolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Rich text that shows the characters as they are, line breaks and runs of spaces included.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

void PlainText::messageBox(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, which the box leaves at automatic detection.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

QString PlainText::elidedLines(const QString& text, const QFontMetrics& metrics, int width, int lines)
{
    QStringList shown;
    QString rest = text.simplified();
    while (!rest.isEmpty() && shown.size() < lines - 1 && metrics.horizontalAdvance(rest) > width) {
        // The longest run of whole words that fits; a single word too long for the line is cut instead.
        qsizetype end = rest.indexOf(u' ');
        if (end < 0 || metrics.horizontalAdvance(rest.left(end)) > width)
            break;
        for (qsizetype next = rest.indexOf(u' ', end + 1); next >= 0; next = rest.indexOf(u' ', next + 1)) {
            if (metrics.horizontalAdvance(rest.left(next)) > width)
                break;
            end = next;
        }
        shown << rest.left(end);
        rest = rest.mid(end + 1);
    }
    shown << metrics.elidedText(rest, Qt::ElideRight, width);
    return shown.join(u'\n');
}

QString PlainText::elidedName(const QString& name, const QFontMetrics& metrics, int width)
{
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}
