#pragma once

#include "app/wiring/QuitWaitWindow.h"

#include <QEventLoop>
#include <QObject>

// One of quit's waits: its window (what it waits for, a countdown, Quit Now) is shown and events are taken
// until the wait is done, its limit is reached, Quit Now is pressed or the session ends.
class QuitWait : public QObject
{
public:
    enum class End
    {
        done,
        limitReached,
        quitNow,
        sessionEnded,
    };

    // Whether the window takes the keyboard as it appears (and when it comes forward). A dictation's last
    // phrases go to the window they were said in: while they may still be typed, the keyboard stays there,
    // and the window takes it only when the person clicks it.
    enum class Keyboard
    {
        taken,
        leftWhereItIs,
    };

    // `waitLimit`: seconds from now at most; the window counts them down.
    QuitWait(const QuitWaitWindow::Wording& wording, double waitLimit, Keyboard keyboard);

    // A start refused while quit waits: the window that says why comes forward.
    template <typename Sender, typename Signal>
    void bringForwardOn(const Sender* sender, Signal refused)
    {
        connect(sender, refused, &m_window, [this] {
            m_window.raise();
            if (m_keyboard == Keyboard::taken)
                m_window.activateWindow();
        });
    }
    // What is waited for is done.
    void finish();
    // Waits; returns what ended the wait.
    End run();

private:
    double m_waitLimit;
    Keyboard m_keyboard;
    QuitWaitWindow m_window;
    QEventLoop m_loop;
    bool m_finished = false;
    bool m_quitNow = false;
};
