#include "app/wiring/QuitWait.h"

#include "app/wiring/QuitSessionEnd.h"
#include "scheduler/Scheduler.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

QuitWait::QuitWait(const QuitWaitWindow::Wording& wording, double waitLimit, Keyboard keyboard)
    : m_waitLimit(std::max(0.0, waitLimit))
    , m_keyboard(keyboard)
    , m_window(wording, m_waitLimit)
{
    m_window.setAttribute(Qt::WA_ShowWithoutActivating, keyboard == Keyboard::leftWhereItIs);
    // In the middle of the screen the person looks at, where a window manager would put it at an edge.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_window.move(screen->availableGeometry().center() - m_window.rect().center());
    m_window.show();
}

void QuitWait::finish()
{
    m_finished = true;
    m_loop.quit();
}

QuitWait::End QuitWait::run()
{
    if (m_finished)
        return End::done;
    Scheduler::shared().after(m_waitLimit, &m_loop, [this] { m_loop.quit(); });
    connect(&m_window, &QuitWaitWindow::quitNowRequested, &m_loop, [this] {
        m_quitNow = true;
        m_loop.quit();
    });
    // The session may end while quitting waits: its manager asks to save (and ends the X server soon after),
    // or quits the application, or a signal says the session will not wait. What is waited for is kept at
    // once then.
    QuitSessionEnd sessionEnd(m_loop);
    m_loop.exec();
    if (sessionEnd.ended)
        return End::sessionEnded;
    if (m_quitNow)
        return End::quitNow;
    return m_finished ? End::done : End::limitReached;
}
