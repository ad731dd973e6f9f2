#pragma once

#include <QString>

#include <optional>

// The application whose window is active, as the window system describes it.
struct RunningApplication
{
    quint64 window = 0;
    QString wmInstance; // first part of WM_CLASS, e.g. "gnome-terminal-server"
    QString wmClass;    // second part of WM_CLASS, e.g. "Gnome-terminal"
    qint64 pid = 0;     // _NET_WM_PID, 0 when unknown

    // What identifies the application to the rest of the program: its WM_CLASS class.
    QString identifier() const { return wmClass.isEmpty() ? wmInstance : wmClass; }
    // The name shown for it.
    QString name() const { return identifier(); }
    bool isTerminal() const;
    // A terminal of the xterm family, which has no clipboard paste chord by default: Shift+Insert pastes the
    // primary selection there, and Ctrl+V or Ctrl+Shift+V arrive as control characters.
    bool pastesPrimarySelection() const;
};

class Workspace
{
public:
    virtual ~Workspace();

    // Process-wide like the desktop session it describes (running programs, the frontmost window). Tests
    // install their own.
    static Workspace& shared();
    // Tests install their own; nullptr returns to the X11 workspace.
    static void setShared(Workspace* workspace);

    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // True when both X resources belong to one program: the same client connection, or two connections of
    // one process (a program may serve its selections from a connection of their own).
    virtual bool sameProgram(quint64 a, quint64 b) const = 0;
};
