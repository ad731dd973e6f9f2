/*
 * Feeds hand-built X key presses and releases through X11KeyAdapter and compares the resulting key
 * events with expected lists, one table row per rule. The adapter keeps state between calls, such
 * as held keys and active modifiers, so the order of keys within a row matters and each row starts
 * with a new adapter. Two further tests check that the listener declines to start under Wayland
 * and that key names resolve to keysyms. None of this needs a real key press.
 */
#include "defaults/UserDefaults.h"
#include "keys/InjectedKeys.h"
#include "keys/X11KeyAdapter.h"
#include "keys/XInputKeyListener.h"

#include "TestServices.h"

#include <QtTest>

#include <X11/keysym.h>

using Raw = QList<X11RawKey>;
using Events = QList<KeyEvent>;
// Table columns hold their values by metatype, so the element type is declared here for a QList of
// it to serve as a column.
Q_DECLARE_METATYPE(X11RawKey)

namespace {

// X key codes of the test server's keyboard (kernel code + 8).
constexpr int xControlL = 37, xControlR = 105, xAltL = 64, xSuperL = 133, xShiftR = 62, xAltGr = 108,
              xMenu = 135;
// For example, xK is kernel code 37 plus 8, which gives 45.
constexpr int xK = 45, xT = 28, xEscape = 9, xGrave = 49, xF11 = 95, xPrint = 107;

// Key code and keysym are passed separately so that a row can pair a position with whatever symbol
// a layout puts there.
X11RawKey down(int keycode, quint32 keysym, bool repeat = false)
{
    return {keycode, keysym, true, repeat};
}
X11RawKey up(int keycode, quint32 keysym)
{
    return {keycode, keysym, false, false};
}
KeyEvent flags(qint64 code, quint64 flags)
{
    return {KeyEvent::Type::flagsChanged, code, flags, false};
}
KeyEvent keyDown(qint64 code, quint64 flags, bool repeat = false)
{
    return {KeyEvent::Type::keyDown, code, flags, repeat};
}
KeyEvent keyUp(qint64 code, quint64 flags)
{
    return {KeyEvent::Type::keyUp, code, flags, false};
}

} // namespace

// The one place where X keys become the key codes and flags of stored hotkeys.
class X11KeyAdapterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected events are listed in order, and a row may hold fewer of them than raw keys, because
    // some keys yield no event.
    void translatesKeysAndModifiers_data()
    {
        QTest::addColumn<QString>("fnStandIn");
        QTest::addColumn<Raw>("raw");
        QTest::addColumn<Events>("events");
        const QString rightControl = QStringLiteral("Control_R");
        QTest::newRow("Right Control plays Fn")
            << rightControl << Raw{down(xControlR, XK_Control_R), up(xControlR, XK_Control_R)}
            << Events{flags(63, KeyFlags::fn), flags(63, 0)};
        // Flags show the state after a modifier changes: releasing Alt reports code 58 with only
        // Control left, then releasing Control reports 59 with 0.
        QTest::newRow("Control+Alt+T")
            << rightControl
            << Raw{down(xControlL, XK_Control_L), down(xAltL, XK_Alt_L),      down(xT, XK_t), up(xT, XK_t),
                   up(xAltL, XK_Alt_L),           up(xControlL, XK_Control_L)}
            << Events{flags(59, KeyFlags::control),
                      flags(58, KeyFlags::control | KeyFlags::option),
                      keyDown(17, KeyFlags::control | KeyFlags::option),
                      keyUp(17, KeyFlags::control | KeyFlags::option),
                      flags(58, KeyFlags::control),
                      flags(59, 0)};
        QTest::newRow("Super is Command, right Shift is Shift")
            << rightControl << Raw{down(xSuperL, XK_Super_L), down(xShiftR, XK_Shift_R), down(xK, XK_k)}
            << Events{flags(55, KeyFlags::command), flags(60, KeyFlags::command | KeyFlags::shift),
                      keyDown(40, KeyFlags::command | KeyFlags::shift)};
        QTest::newRow("AltGr is Option")
            << rightControl << Raw{down(xAltGr, XK_ISO_Level3_Shift)} << Events{flags(61, KeyFlags::option)};
        // Key code 45 yields 40 here with a Cyrillic keysym, just as it does with XK_k in the row
        // above that holds Super and Shift.
        QTest::newRow("keys are named by position, whatever the layout prints")
            << rightControl
            << Raw{down(xK, XK_Cyrillic_el), down(xGrave, XK_dead_circumflex), down(xF11, XK_F11)}
            << Events{keyDown(40, 0), keyDown(50, 0), keyDown(103, 0)};
        // The second press carries no repeat mark, so the adapter must remember that the key is
        // down to report it as a repeat.
        QTest::newRow("a held key pressed again is a repeat")
            << rightControl << Raw{down(xK, XK_k), down(xK, XK_k), down(xK, XK_k, true), up(xK, XK_k)}
            << Events{keyDown(40, 0), keyDown(40, 0, true), keyDown(40, 0, true), keyUp(40, 0)};
        QTest::newRow("the server's repeat mark counts too")
            << rightControl << Raw{down(xEscape, XK_Escape, true)} << Events{keyDown(53, 0, true)};
        QTest::newRow("a held modifier repeating changes nothing")
            << rightControl << Raw{down(xControlL, XK_Control_L), down(xControlL, XK_Control_L)}
            << Events{flags(59, KeyFlags::control)};
        // Four raw keys give two events: the second Alt release and the release of a K that was
        // never pressed both vanish.
        QTest::newRow("a second release is dropped")
            << rightControl
            << Raw{down(xAltL, XK_Alt_L), up(xAltL, XK_Alt_L), up(xAltL, XK_Alt_L), up(xK, XK_k)}
            << Events{flags(58, KeyFlags::option), flags(58, 0)};
        // The press becomes otherInput with code -1 and the current flags, while its release
        // yields nothing.
        QTest::newRow("a key without a code breaks a tap but names nothing")
            << rightControl
            << Raw{down(xControlR, XK_Control_R), down(xPrint, XK_Print), up(xPrint, XK_Print)}
            << Events{flags(63, KeyFlags::fn), KeyEvent{KeyEvent::Type::otherInput, -1, KeyFlags::fn, false}};
        QTest::newRow("another stand-in leaves Right Control to be Control")
            << QStringLiteral("Menu") << Raw{down(xControlR, XK_Control_R), down(xMenu, XK_Menu)}
            << Events{flags(62, KeyFlags::control), flags(63, KeyFlags::control | KeyFlags::fn)};
    }

    void translatesKeysAndModifiers()
    {
        QFETCH(QString, fnStandIn);
        QFETCH(Raw, raw);
        QFETCH(Events, events);
        X11KeyAdapter adapter;
        adapter.setFnStandInKeysym(X11KeyAdapter::keysymForName(fnStandIn));
        Events translated;
        for (const X11RawKey& key : raw) {
            if (const auto event = adapter.translate(key))
                translated << *event;
        }
        // A failed QCOMPARE returns from the test, so the loop below can index both lists by the
        // same i without running past the shorter one.
        QCOMPARE(translated.size(), events.size());
        for (qsizetype i = 0; i < events.size(); ++i) {
            const QString at = QStringLiteral("event %1").arg(i);
            QVERIFY2(translated[i].type == events[i].type, qPrintable(at));
            QVERIFY2(translated[i].keyCode == events[i].keyCode, qPrintable(at));
            QVERIFY2(translated[i].flags == events[i].flags, qPrintable(at));
            QVERIFY2(translated[i].isRepeat == events[i].isRepeat, qPrintable(at));
        }
    }

    void aWaylandSessionIsReportedInsteadOfListenedTo()
    {
        UserDefaults defaults(TestServices::scratchDir(QStringLiteral("wayland")) +
                              QStringLiteral("/talvo.conf"));
        UserDefaults::setShared(&defaults);
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        InjectedKeys injected;
        XInputKeyListener listener(injected);
        const auto started = listener.start();
        // The variable and the shared pointer are reset before any check, because a failing
        // QVERIFY returns at once and would leave later tests with a Wayland setting and a pointer
        // to a destroyed local.
        qunsetenv("WAYLAND_DISPLAY");
        UserDefaults::setShared(nullptr);
        QVERIFY(!started);
        // Reached only when start() failed, so there is an error to read.
        QVERIFY2(started.error().message.contains(QStringLiteral("Wayland")),
                 qPrintable(started.error().message));
        QVERIFY(!listener.isHealthy());
    }

    void unknownKeyNamesAreRefused()
    {
        // Zero is the answer for an unknown name, so callers can tell it from a real keysym such
        // as the one below.
        QCOMPARE(X11KeyAdapter::keysymForName(QStringLiteral("NoSuchKey")), 0u);
        QCOMPARE(X11KeyAdapter::keysymForName(QStringLiteral("Control_R")), quint32(XK_Control_R));
    }
};

QTEST_GUILESS_MAIN(X11KeyAdapterTest)
#include "tst_x11keyadapter.moc"
