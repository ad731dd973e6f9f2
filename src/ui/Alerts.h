#pragma once

#include <QCoreApplication>
#include <QString>

class QWidget;

// Modal alerts. The application shows message boxes; tests install their own to answer and count them.
class Alerts
{
    Q_DECLARE_TR_FUNCTIONS(Alerts)

public:
    virtual ~Alerts() = default;

    // Process-wide like the application's modal dialogs it shows; tests install a recorder.
    static Alerts& shared();
    static void setShared(Alerts* alerts);

    // A warning with one "OK" button; returns when the person dismisses it.
    virtual void warning(QWidget* parent, const QString& message, const QString& informativeText) = 0;
    // A question with a button that does what `confirmText` names and "Cancel"; Cancel is the default, so
    // Return and Escape both keep things as they are. True only when the person chose `confirmText`.
    virtual bool confirm(QWidget* parent, const QString& message, const QString& informativeText,
                         const QString& confirmText);

    // Asks once before something the person made is deleted for good: "Delete "<name>"? This cannot be
    // undone.", Delete or Cancel. True when the person chose Delete.
    static bool askBeforeDeleting(QWidget* parent, const QString& name);
};
