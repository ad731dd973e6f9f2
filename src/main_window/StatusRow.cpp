/*
 * Shows a title on the left and a coloured mark on the right for a condition that is fixed when
 * the row is built. The status picks the symbol, the colour and the spoken state together; there
 * is no setter, so a changed condition needs a new row.
 */
#include "main_window/StatusRow.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

StatusRow::StatusRow(const QString& title, bool status, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_status(status)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(title);
    auto* mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("statusMark"));
    const QColor colour = Theme::named(status ? Theme::Named::Green : Theme::Named::Red, palette());
    // symbolName reads m_status, which the initialiser list has already set by now.
    mark->setPixmap(Icons::pixmap(symbolName(), QSize(16, 16), colour, devicePixelRatioF()));
    // A screen reader cannot see the colour of the mark: it reads the state in words.
    const QString state = status ? tr("Granted") : tr("Not granted");
    mark->setAccessibleName(state);
    label->setAccessibleName(title);
    label->setAccessibleDescription(state);
    // For a title "X" that is met, the whole row reads "X: Granted".
    setAccessibleName(title + QStringLiteral(": ") + state);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(mark);
}

QString StatusRow::symbolName() const
{
    return m_status ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}
