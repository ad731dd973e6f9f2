#pragma once

#include "keys/KeyInjector.h"

#include <QList>
#include <QObject>
#include <QPointer>

class InjectedKeys;

// Synthetic keys through the X server's XTEST extension, on Talvo's own X connection. Every event is noted
// in `injected` before it is sent, so the global key listener that reads the same record ignores it.
class XTestKeyInjector : public KeyInjector
{
public:
    explicit XTestKeyInjector(InjectedKeys& injected);
    ~XTestKeyInjector() override;

    bool send(const KeyChord& chord, QObject* context, std::function<void(bool sent)> sent,
              std::function<bool()> stillWanted = {}) override;

    bool isAvailable() const;
    // X key codes of the modifier keys held down now.
    QList<int> heldModifiers() const;

private:
    struct Pending
    {
        KeyChord chord;
        QPointer<QObject> context;
        std::function<void(bool)> sent;
        double queuedAt = 0;
        std::function<bool()> stillWanted;
    };

    void pump();
    bool deliver(const KeyChord& chord, const QList<int>& release);
    int keycodeFor(int evdevKey) const;

    InjectedKeys& m_injected;
    QObject m_timerContext;
    QList<Pending> m_queue;
    bool m_waiting = false;
    bool m_pumping = false;
};
