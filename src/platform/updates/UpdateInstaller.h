#pragma once

#include "Error.h"

#include <QString>

// Why an update was not put in place, as `Error` values of the domain "UpdateInstaller".
enum class UpdateInstallerError
{
    notInstalled = 20,
    readOnly,    // first: the program's folder
    unreadable,  // first: the file system's words
    writeFailed, // first: the program, second: the file system's words
};

QString updateInstallerErrorMessage(UpdateInstallerError error, const QString& first = {},
                                    const QString& second = {});

// Replaces the running program with a verified update, but only in a copy that Talvo's own install step put
// in place: <prefix>/bin/talvo next to the marker <prefix>/share/talvo/install.txt. A build run from its
// build folder, or an install in a folder this user cannot write, is refused with the way to update it
// instead. The new program is written beside the old one and renamed over it, so the old one is either
// fully there or fully replaced.
class UpdateInstaller
{
public:
    static inline const QString markerPath = QStringLiteral("share/talvo/install.txt");

    explicit UpdateInstaller(QString executablePath);

    QString executablePath() const { return m_executable; }
    Result<void> canApply() const;
    Result<void> apply(const QString& downloadedFile) const;

private:
    QString m_executable;
};
