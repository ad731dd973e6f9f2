/*
 * Filters the whole application's events and turns a plain Return or Enter on a focused button
 * into a click. When pressedBy() names a button, it is clicked and the event ends there; a null
 * answer lets the event go on as usual.
 */
#include "ui/ReturnPressesButtons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

ReturnPressesButtons::ReturnPressesButtons(QObject* parent)
    : QObject(parent)
{}

void ReturnPressesButtons::install()
{
    // qApp is null before the application object exists, and then nothing is installed. The filter
    // is a direct child of the application, which is how a second call finds it.
    auto* app = qApp;
    if (!app || app->findChild<ReturnPressesButtons*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ReturnPressesButtons(app));
}

QAbstractButton* ReturnPressesButtons::pressedBy(QObject* receiver, const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return nullptr;
    // The keypad's Enter carries KeypadModifier, so that bit is ignored. Refusing auto-repeat
    // makes a held key click once.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || event.isAutoRepeat())
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(receiver);
    if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
        return nullptr;
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return nullptr;
    // A dialog's push buttons press themselves on Return.
    if (const auto* push = qobject_cast<QPushButton*>(button);
        push && (push->autoDefault() || push->isDefault()))
        return nullptr;
    return button;
}

bool ReturnPressesButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        if (QAbstractButton* button = pressedBy(watched, *static_cast<QKeyEvent*>(event))) {
            button->click();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
