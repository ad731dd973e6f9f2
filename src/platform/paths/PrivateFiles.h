#pragma once

#include <QString>
#include <QStringList>

// Talvo's files hold the user's words and profile: only the user may read them, whatever umask the session
// starts programs with.
namespace PrivateFiles {

// From now on, files and folders this process (and the programs it starts) creates are the user's alone.
void restrictNewFiles();

// Takes group and other access away from `folder` and everything inside it. Links are neither followed nor
// changed. What lies inside one of `personsFolders` (folders of files the person writes too, with other
// programs, such as their notes) keeps its mode: those folders themselves are tightened, not their
// contents. Returns how many entries were changed.
int tighten(const QString& folder, const QStringList& personsFolders = {});

} // namespace PrivateFiles
