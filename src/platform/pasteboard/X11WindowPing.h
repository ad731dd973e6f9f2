#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// Asks a program whether it has handled the events sent to it so far, the way a window manager asks
// whether a window still answers: a _NET_WM_PING client message to its top-level window, which the
// program's event loop sends back to the root window once it has come to it (after every event queued
// before it, synthetic keys included). Over a connection of its own, whose answers are read as they come on
// the main thread: nothing waits for the program. Only a window whose WM_PROTOCOLS lists _NET_WM_PING is
// asked; others may not answer at all. Main thread only.
class X11WindowPing : public QObject
{
public:
    X11WindowPing();
    ~X11WindowPing() override;

    // Asks the program of `window` (any window of it: the top-level window above it is asked); `answered`
    // runs once, with `context` alive, when it answers. Replaces the question before. False (and nothing
    // asked) when there is no X server, or the window does not say it answers.
    bool ask(quint32 window, QObject* context, std::function<void()> answered);
    // The question asked last is no longer of interest.
    void forget();

private:
    bool connect();
    // The window above `window` (or itself) that lists the protocols it speaks; 0 when none does.
    quint32 topLevelOf(quint32 window) const;
    bool answersPings(quint32 window) const;
    void readEvents();
    void listen(bool on);

    xcb_connection_t* m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint32 m_root = 0;
    quint32 m_protocols = 0;
    quint32 m_ping = 0;
    bool m_listening = false;
    // The question outstanding: the window asked, the stamp it carries, and who waits for the answer.
    quint32 m_asked = 0;
    quint32 m_stamp = 0;
    QPointer<QObject> m_context;
    std::function<void()> m_answered;
};
