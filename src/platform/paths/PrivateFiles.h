#pragma once

#include <QString>

// Talvo's files hold the user's words and profile: only the user may read them, whatever umask the session
// starts programs with.
namespace PrivateFiles {

// From now on, files and folders this process (and the programs it starts) creates are the user's alone.
void restrictNewFiles();

// Takes group and other access away from `folder` and everything inside it. Links are neither followed nor
// changed. Returns how many entries were changed.
int tighten(const QString& folder);

} // namespace PrivateFiles
