#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// The keyboard, the mouse and the windows of the test X server, through xdotool, as a user would use them.
namespace XdoTool {

// Runs xdotool and returns what it printed, trimmed ("" when it failed or took longer than 10 s).
QString run(const QStringList& arguments);
// Key names as xdotool knows them ("Return", "ctrl+a", "F2"), pressed one after the other.
void key(const QString& keys);
// The same keys sent with no pause between them, as a program sends them or as they pile up while the
// receiving program is busy.
void keysAtOnce(const QString& keys);
void type(const QString& text);
QString activeWindow();
// The first visible window whose title matches `titleRegex`, of process `pid` when it is not 0; "" if none.
QString findWindow(const QString& titleRegex, qint64 pid = 0);
// Every visible window whose title matches `titleRegex`, of process `pid` when it is not 0.
QStringList findWindows(const QString& titleRegex, qint64 pid = 0);
// The largest of those: a program's main window rather than its tray item, which Qt titles alike.
QString findLargestWindow(const QString& titleRegex, qint64 pid = 0);
// The window's size in pixels; invalid when it is gone.
QSize windowSize(const QString& window);
// Every visible window of process `pid`.
QStringList windows(qint64 pid);
// Raises and focuses the window and waits until it is the active one.
bool activate(const QString& window, int timeoutMs = 5000);

} // namespace XdoTool
