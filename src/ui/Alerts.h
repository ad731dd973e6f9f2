#pragma once

#include <QString>

class QWidget;

// Modal alerts. The application shows message boxes; tests install their own to answer and count them.
class Alerts
{
public:
    virtual ~Alerts() = default;

    // Process-wide like the application's modal dialogs it shows; tests install a recorder.
    static Alerts& shared();
    static void setShared(Alerts* alerts);

    // A warning with one "OK" button; returns when the person dismisses it.
    virtual void warning(QWidget* parent, const QString& message, const QString& informativeText) = 0;
};
