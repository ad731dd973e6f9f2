/*
 * Sends paste chords through XTest on a real X server while xdotool plays the person holding a
 * modifier. One test lets the key go in time and expects the chord only afterwards; the other
 * keeps it down past the limit and expects the injector to lift it first. Key state lives in the X
 * server and is polled in real time, but the injector's wait runs on the manual scheduler.
 */
#include "keys/InjectedKeys.h"
#include "keys/XTestKeyInjector.h"
#include "scheduler/ManualScheduler.h"

#include <TestServices.h>

#include <QProcess>
#include <QtTest>

// Synthetic chords wait for the user's modifier keys, which xdotool holds down here as a user would.
class KeyInjectorX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;

    static void xdotool(const QStringList& arguments)
    {
        QProcess::execute(QStringLiteral("xdotool"), arguments);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase() { Scheduler::setShared(nullptr); }
    // Runs after each test, failed ones included: a key left down would stay down in the X server
    // for the next test.
    void cleanup() { xdotool({QStringLiteral("keyup"), QStringLiteral("shift"), QStringLiteral("alt")}); }

    void chordWaitsForHeldModifier()
    {
        InjectedKeys injected;
        XTestKeyInjector injector(injected);
        QVERIFY(injector.isAvailable());
        xdotool({QStringLiteral("keydown"), QStringLiteral("shift")});
        QTRY_VERIFY(!injector.heldModifiers().isEmpty());
        // A success adds 1 and a failure 100, so exactly 1 means a single successful call; two
        // successes would give 2.
        int sent = 0;
        QVERIFY(injector.send(KeyChord::paste(), this, [&](bool ok) { sent += ok ? 1 : 100; }));
        scheduler.advance(0.5);
        QCOMPARE(sent, 0);
        xdotool({QStringLiteral("keyup"), QStringLiteral("shift")});
        QTRY_VERIFY(injector.heldModifiers().isEmpty());
        scheduler.advance(0.05);
        QCOMPARE(sent, 1);
        QVERIFY(injector.heldModifiers().isEmpty()); // pressed in order, all released again
    }

    void modifierHeldTooLongIsReleasedFirst()
    {
        InjectedKeys injected;
        XTestKeyInjector injector(injected);
        xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
        QTRY_VERIFY(!injector.heldModifiers().isEmpty());
        bool sent = false;
        injector.send(KeyChord::paste(), this, [&](bool ok) { sent = ok; });
        // Goes just past the limit, with the key still down.
        scheduler.advance(KeyInjector::kModifierWaitSeconds + 0.05);
        QVERIFY(sent);
        QVERIFY(injector.heldModifiers().isEmpty());
        // Alt released, then Ctrl and V pressed and released: every event noted for the key listener.
        QCOMPARE(injected.pendingCount(), 5);
    }
};

QTEST_MAIN(KeyInjectorX11Test)
#include "tst_keyinjector_x11.moc"
