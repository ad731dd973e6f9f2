/*
 * Walks a widget tree depth first and chains the focusable widgets it meets into one Tab sequence.
 * A widget's layout is followed first and its child list second; the shared visited set lets the
 * second pass add just what the first left out. The list is complete before the first tab order is
 * set.
 */
#include "ui/ReadingTabOrder.h"

#include <QLayout>
#include <QSet>
#include <QWidget>

namespace {

class Walk
{
public:
    explicit Walk(const QWidget* root)
        : m_root(root)
    {}

    void visit(QWidget* widget)
    {
        if (m_visited.contains(widget))
            return;
        m_visited.insert(widget);
        // The root may itself be a window; a window below it adds neither itself nor its children.
        if (widget != m_root && widget->isWindow())
            return;
        // StrongFocus and WheelFocus contain the TabFocus bit, so they count too. A widget with a
        // focus proxy is no stop, but its children are still walked.
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy())
            stops.append(widget);
        // The layout gives the order the children are seen in; children outside it come after, in the order
        // they were made.
        if (const QLayout* layout = widget->layout())
            visitLayout(layout, widget);
        for (QObject* child : widget->children()) {
            if (child->isWidgetType())
                visit(static_cast<QWidget*>(child));
        }
    }

    QList<QWidget*> stops;

private:
    void visitLayout(const QLayout* layout, const QWidget* owner)
    {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (QWidget* widget = item->widget()) {
                if (widget->parentWidget() == owner)
                    visit(widget);
            } else if (const QLayout* inner = item->layout()) {
                visitLayout(inner, owner);
            }
        }
    }

    const QWidget* m_root;
    QSet<const QWidget*> m_visited;
};

} // namespace

QList<QWidget*> ReadingTabOrder::stops(QWidget* root)
{
    Walk walk(root);
    walk.visit(root);
    return walk.stops;
}

void ReadingTabOrder::apply(QWidget* root)
{
    const QList<QWidget*> ordered = stops(root);
    // Stops a, b, c give the pairs (a, b) and (b, c). Each call moves the second widget behind the
    // first, so the pairs must run front to back.
    for (qsizetype i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered.at(i - 1), ordered.at(i));
}
