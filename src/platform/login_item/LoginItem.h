#pragma once

#include "Error.h"

#include <QString>

// Failures of the autostart entry, as `Error` values of the domain "LoginItem".
enum class LoginItemError
{
    folderNotCreated = 1, // detail: the folder
    writeFailed,          // detail: the file system's words
    removeFailed,         // detail: the file system's words
};

QString loginItemErrorMessage(LoginItemError error, const QString& detail);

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
