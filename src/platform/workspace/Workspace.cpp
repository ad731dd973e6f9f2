/*
 * Classifies applications by their WM_CLASS strings and hands out the one Workspace the process
 * uses. Callers go through shared(), which prefers an installed object over the X11 one it builds
 * when first needed. The terminal checks work on the strings alone and ask nothing of the window
 * system.
 */
#include "workspace/Workspace.h"

#include "workspace/X11Workspace.h"

#include <QStringList>

namespace {
// Not owned: whoever passes it to setShared() keeps it alive until another pointer or nullptr
// replaces it.
Workspace* installed = nullptr;
}

bool RunningApplication::isTerminal() const
{
    // WM_CLASS values of terminal emulators, lower-cased: Ctrl+C there interrupts the running program.
    static const QStringList terminals = {QStringLiteral("xterm"),
                                          QStringLiteral("uxterm"),
                                          QStringLiteral("urxvt"),
                                          QStringLiteral("rxvt"),
                                          QStringLiteral("gnome-terminal"),
                                          QStringLiteral("gnome-terminal-server"),
                                          QStringLiteral("konsole"),
                                          QStringLiteral("xfce4-terminal"),
                                          QStringLiteral("mate-terminal"),
                                          QStringLiteral("lxterminal"),
                                          QStringLiteral("qterminal"),
                                          QStringLiteral("terminator"),
                                          QStringLiteral("tilix"),
                                          QStringLiteral("alacritty"),
                                          QStringLiteral("kitty"),
                                          QStringLiteral("wezterm"),
                                          QStringLiteral("org.wezfurlong.wezterm"),
                                          QStringLiteral("foot"),
                                          QStringLiteral("st"),
                                          QStringLiteral("st-256color"),
                                          QStringLiteral("sakura"),
                                          QStringLiteral("guake"),
                                          QStringLiteral("tilda"),
                                          QStringLiteral("yakuake"),
                                          QStringLiteral("terminology"),
                                          QStringLiteral("cool-retro-term"),
                                          QStringLiteral("eterm"),
                                          QStringLiteral("kgx"),
                                          QStringLiteral("org.gnome.console"),
                                          QStringLiteral("ptyxis"),
                                          QStringLiteral("blackbox")};
    // Either half of WM_CLASS may match, but the whole name must be equal: "XTerm" matches
    // "xterm", "xterm-custom" does not. Entries must be written in lower case, or they can never
    // match.
    return terminals.contains(wmInstance.toLower()) || terminals.contains(wmClass.toLower());
}

bool RunningApplication::pastesPrimarySelection() const
{
    // A subset of the list in isTerminal(), so whatever matches here counts as a terminal there
    // too; add a new name to both.
    static const QStringList family = {QStringLiteral("xterm"), QStringLiteral("uxterm"),
                                       QStringLiteral("urxvt"), QStringLiteral("rxvt"),
                                       QStringLiteral("eterm")};
    return family.contains(wmInstance.toLower()) || family.contains(wmClass.toLower());
}

Workspace::~Workspace() = default;

Workspace& Workspace::shared()
{
    if (installed)
        return *installed;
    // Built by the first call that finds nothing installed, so a test that installs its own
    // beforehand does not construct it here.
    static X11Workspace x11;
    return x11;
}

void Workspace::setShared(Workspace* workspace)
{
    // Takes effect with the next shared() call; references handed out earlier still point to the
    // previous object.
    installed = workspace;
}
