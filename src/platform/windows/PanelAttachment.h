#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// Child panels that move with a parent panel and stay above it. X11 has no windows that follow another
// window, so the attachment follows the parent's moves itself and keeps the child transient for it.
class PanelAttachment : public QObject
{
    Q_OBJECT

public:
    // Adds `child` to the panels that follow `parent`; adding it twice changes nothing.
    static void attach(QWidget* parent, QWidget* child);
    static void detach(QWidget* parent, QWidget* child);
    // The panels attached to `parent`, in the order they were attached.
    static QList<QWidget*> children(const QWidget* parent);
    static bool isAttached(const QWidget* parent, const QWidget* child);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PanelAttachment(QWidget* parent);
    static PanelAttachment* of(const QWidget* parent, bool create);

    QWidget* m_parent;
    QPoint m_lastPosition;
    QList<QPointer<QWidget>> m_children;
};
