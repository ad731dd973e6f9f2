#pragma once

#include "Error.h"

#include <QString>

// Starting the application when the user logs in: an XDG autostart entry
// (<XDG config>/autostart/com.talvo.app.desktop).
class LoginItem
{
public:
    // `executable` is the program to start; `autostartDir` overrides the folder for tests.
    explicit LoginItem(QString executable, QString autostartDir = {});

    QString entryPath() const;
    bool isRegistered() const;
    Result<void> registerItem();
    Result<void> unregisterItem();

    // The Exec value of a desktop entry for one program path, quoted by the Desktop Entry rules.
    static QString quotedExec(const QString& program);

private:
    QString m_executable;
    QString m_autostartDir;
};
