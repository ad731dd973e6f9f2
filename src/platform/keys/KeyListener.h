#pragma once

#include "Error.h"
#include "keys/KeyEvent.h"

#include <QObject>

// A listener to the keyboard of the whole desktop. It sees every key typed into any application but cannot
// stop one from arriving, except while capturing, when it holds the keyboard for itself.
class KeyListener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~KeyListener() override = default;

    // Connects and begins listening; the error says, in words for the user, why global keys cannot work.
    virtual Result<void> start() = 0;
    // False once the connection is lost; a new listener must then take over.
    virtual bool isHealthy() const = 0;
    // While on, no application receives key events; the listener still reports them.
    virtual void setCapturing(bool on) = 0;

Q_SIGNALS:
    // Delivered on the thread the listener lives on.
    void keyEvent(const KeyEvent& event);
    // The connection ended (isHealthy() is false from now on), so nobody needs to ask it on a timer.
    // Delivered on the thread the listener lives on.
    void connectionLost();
};
