#pragma once

#include <QObject>

class QAbstractButton;
class QKeyEvent;

// Return presses the focused button, as Space does. Qt's buttons take Space only, and a push button takes
// Return only as a dialog's default: a person who reaches a button with Tab expects either key to press it.
// Check boxes and radio buttons keep Return for the window's default button.
class ReturnPressesButtons : public QObject
{
    Q_OBJECT

public:
    // Watches every key press of the application from now on; a second call changes nothing.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ReturnPressesButtons(QObject* parent);
    // The button that this key press presses: the focused button it goes to, on Return or Enter without a
    // modifier; none otherwise.
    static QAbstractButton* pressedBy(QObject* receiver, const QKeyEvent& event);
};
