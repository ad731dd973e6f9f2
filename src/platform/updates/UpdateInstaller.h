#pragma once

#include "Error.h"

#include <QString>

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
