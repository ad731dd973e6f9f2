/*
 * Keeps child panels at their offset from a parent by filtering the parent's events. The state for
 * one parent lives in a single QObject child of it, found by name and made at the first attach, so
 * it goes when the parent goes. A move shifts each child by the distance from the last recorded
 * position, and a show raises the visible children again.
 */
#include "windows/PanelAttachment.h"

#include "windows/X11WindowStates.h"

#include <QEvent>
#include <QWindow>

namespace {
const char* const kObjectName = "talvo-panel-attachment";
}

PanelAttachment::PanelAttachment(QWidget* parent)
    : QObject(parent)
    , m_parent(parent)
    , m_lastPosition(parent->pos())
{
    setObjectName(QLatin1String(kObjectName));
    parent->installEventFilter(this);
}

// Only `attach` passes `create`; lookups leave a parent without an attachment as it is.
PanelAttachment* PanelAttachment::of(const QWidget* parent, bool create)
{
    if (!parent)
        return nullptr;
    // Direct children only: a widget nested inside the parent may carry an attachment of its own
    // under the same name.
    auto* found = parent->findChild<PanelAttachment*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
    if (!found && create)
        found = new PanelAttachment(const_cast<QWidget*>(parent));
    return found;
}

void PanelAttachment::attach(QWidget* parent, QWidget* child)
{
    if (!parent || !child || isAttached(parent, child))
        return;
    PanelAttachment* attachment = of(parent, true);
    attachment->m_lastPosition = parent->pos();
    attachment->m_children.append(child);
    // Transient for the parent: the window manager keeps the child above it.
    child->winId();
    // winId() makes the native window; before that windowHandle() can be null and there is nothing
    // to link.
    parent->winId();
    if (child->windowHandle() && parent->windowHandle()) {
        child->windowHandle()->setTransientParent(parent->windowHandle());
        // The toolkit tells the window manager only when it next maps the child.
        if (child->isVisible())
            X11WindowStates::setTransientFor(child->windowHandle(), parent->windowHandle());
    }
    if (child->isVisible())
        child->raise();
}

void PanelAttachment::detach(QWidget* parent, QWidget* child)
{
    PanelAttachment* attachment = of(parent, false);
    if (!attachment || !child)
        return;
    attachment->m_children.removeAll(child);
    // A child that was given another transient parent in the meantime keeps it.
    if (child->windowHandle() && child->windowHandle()->transientParent() == parent->windowHandle()) {
        child->windowHandle()->setTransientParent(nullptr);
        if (child->isVisible())
            X11WindowStates::setTransientFor(child->windowHandle(), nullptr);
    }
}

QList<QWidget*> PanelAttachment::children(const QWidget* parent)
{
    QList<QWidget*> result;
    if (PanelAttachment* attachment = of(parent, false)) {
        // A child deleted without a detach leaves a null entry behind, so each pointer is tested.
        for (const QPointer<QWidget>& child : attachment->m_children) {
            if (child)
                result.append(child);
        }
    }
    return result;
}

bool PanelAttachment::isAttached(const QWidget* parent, const QWidget* child)
{
    return child && children(parent).contains(const_cast<QWidget*>(child));
}

bool PanelAttachment::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parent && event->type() == QEvent::Move) {
        // A parent going from (100, 50) to (130, 40) gives (30, -10), which takes a child at (100,
        // 200) to (130, 190).
        const QPoint delta = m_parent->pos() - m_lastPosition;
        m_lastPosition = m_parent->pos();
        if (!delta.isNull()) {
            for (const QPointer<QWidget>& child : std::as_const(m_children)) {
                if (child)
                    child->move(child->pos() + delta);
            }
        }
    } else if (watched == m_parent && event->type() == QEvent::Show) {
        for (const QPointer<QWidget>& child : std::as_const(m_children)) {
            if (child && child->isVisible())
                child->raise();
        }
    }
    return QObject::eventFilter(watched, event);
}
