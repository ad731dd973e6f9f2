#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>

// Ends a wait at quit when the session ends: the session manager's request to save, or a quit sent to the
// application (the session manager's own, or QuitOnSignal's once the main loop has ended). The quit is taken
// here, so that what follows the wait still runs with working event loops.
class QuitSessionEnd : public QObject
{
public:
    explicit QuitSessionEnd(QEventLoop& wait)
        : m_wait(wait)
    {
        QCoreApplication::instance()->installEventFilter(this);
        connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { end(); });
    }
    ~QuitSessionEnd() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool ended = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return false;
        end();
        return true;
    }

private:
    void end()
    {
        ended = true;
        m_wait.quit();
    }

    QEventLoop& m_wait;
};
