#pragma once

#include <QObject>

// Whether somebody is signed in, as the recording panel needs to know it. The sign-in manager implements it
// (or an adapter over it does) and emits the signal on the main thread on each real change.
class SignInStateSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)

public:
    using QObject::QObject;

    virtual bool isAuthenticated() const = 0;

Q_SIGNALS:
    void isAuthenticatedChanged();
};
