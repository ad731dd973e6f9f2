#include "ui/ReadingTabOrder.h"

#include <QLayout>
#include <QSet>
#include <QWidget>

namespace {

void addLayoutWidgets(const QLayout* layout, QList<QWidget*>& ordered, QSet<QWidget*>& placed)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            if (!placed.contains(widget)) {
                placed.insert(widget);
                ordered.append(widget);
            }
        } else if (const QLayout* inner = item->layout()) {
            addLayoutWidgets(inner, ordered, placed);
        }
    }
}

void collect(QWidget* widget, const QWidget* root, QList<QWidget*>& stops)
{
    if (widget != root && widget->isWindow())
        return;
    if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy())
        stops.append(widget);
    QList<QWidget*> children;
    QSet<QWidget*> placed;
    if (const QLayout* layout = widget->layout())
        addLayoutWidgets(layout, children, placed);
    for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        if (childWidget && !placed.contains(childWidget))
            children.append(childWidget);
    }
    for (QWidget* child : std::as_const(children)) {
        if (child->parentWidget() == widget)
            collect(child, root, stops);
    }
}

} // namespace

QList<QWidget*> ReadingTabOrder::stops(QWidget* root)
{
    QList<QWidget*> stops;
    collect(root, root, stops);
    return stops;
}

void ReadingTabOrder::apply(QWidget* root)
{
    const QList<QWidget*> ordered = stops(root);
    for (qsizetype i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered.at(i - 1), ordered.at(i));
}
