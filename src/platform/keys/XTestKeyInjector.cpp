/*
 * Sends key chords through the XTEST extension, one after another from a queue. send() queues a
 * chord and starts pump(), which waits on a short timer while the user holds modifier keys and
 * then lets deliver() press and release the keys. Each synthetic event is noted in InjectedKeys
 * before it is sent, so the key listener can recognise it when it comes back.
 */
#include "keys/XTestKeyInjector.h"

#include "keys/InjectedKeys.h"
#include "log/Log.h"
#include "scheduler/Scheduler.h"
#include "workspace/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

TALVO_LOGGING_CATEGORY(lcXTestKeyInjector, "XTestKeyInjector")

namespace {

constexpr double kPollSeconds = 0.02;

// The key symbol each key position carries on a Latin layout; used to check the evdev-based key code.
KeySym expectedSymbol(int evdevKey)
{
    switch (evdevKey) {
    case 29:
        return XK_Control_L;
    case 42:
        return XK_Shift_L;
    case 30:
        return XK_a;
    case 46:
        return XK_c;
    case 47:
        return XK_v;
    case 105:
        return XK_Left;
    default:
        return NoSymbol;
    }
}

bool isModifierIndexWatched(int index)
{
    // Shift, Control, Mod1 (Alt), Mod4 (Super), Mod5 (AltGr); not Lock and not Mod2 (Num Lock).
    return index == ShiftMapIndex || index == ControlMapIndex || index == Mod1MapIndex ||
           index == Mod4MapIndex || index == Mod5MapIndex;
}

} // namespace

XTestKeyInjector::XTestKeyInjector(InjectedKeys& injected)
    : m_injected(injected)
{}

XTestKeyInjector::~XTestKeyInjector() = default;

bool XTestKeyInjector::isAvailable() const
{
    Display* display = X11Display::get();
    if (!display)
        return false;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

// Prefers the position and checks it against the symbol expected there. V is 47 + 8 = 55; if that
// key types something else, as on Dvorak, the key that carries "v" is used. If no key carries it,
// or no symbol is expected, the position stands.
int XTestKeyInjector::keycodeFor(int evdevKey) const
{
    Display* display = X11Display::get();
    const KeySym expected = expectedSymbol(evdevKey);
    const int byPosition = evdevKey + 8; // the X server's evdev key codes
    if (expected == NoSymbol || XkbKeycodeToKeysym(display, KeyCode(byPosition), 0, 0) == expected)
        return byPosition;
    const KeyCode bySymbol = XKeysymToKeycode(display, expected);
    return bySymbol ? int(bySymbol) : byPosition;
}

// Returns the X key codes of the watched modifiers that are down now, or an empty list without a
// display.
QList<int> XTestKeyInjector::heldModifiers() const
{
    QList<int> held;
    Display* display = X11Display::get();
    if (!display)
        return held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return held;
    for (int index = 0; index < 8; ++index) {
        if (!isModifierIndexWatched(index))
            continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The map has one row of max_keypermod codes per modifier, with 0 in unused places.
            // The keymap holds one bit per key code: code 50 is bit 2 of byte 6. A key may be
            // listed under several modifiers, hence the check for duplicates.
            const int code = map->modifiermap[index * map->max_keypermod + k];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) && !held.contains(code))
                held.append(code);
        }
    }
    XFreeModifiermap(map);
    return held;
}

bool XTestKeyInjector::send(const KeyChord& chord, QObject* context, std::function<void(bool sent)> sent,
                            std::function<bool()> stillWanted)
{
    if (!isAvailable())
        return false;
    m_queue.append({chord, QPointer<QObject>(context), std::move(sent), Scheduler::shared().uptime(),
                    std::move(stillWanted)});
    // While a timer is pending, the chord stays behind the earlier ones and the timer's pump()
    // takes it, so chords go out in the order they were queued.
    if (!m_waiting)
        pump();
    return true;
}

void XTestKeyInjector::pump()
{
    // The callbacks below may call send() again, which leads back here. The loop already running
    // picks up the new chord.
    if (m_pumping)
        return;
    m_pumping = true;
    m_waiting = false;
    while (!m_queue.isEmpty()) {
        const QList<int> held = heldModifiers();
        // Each chord's wait counts from its own send(): one queued at 10.0 s goes out at about
        // 11.0 s even if Ctrl is still down, with a fresh look every 0.02 s.
        const bool waitedEnough =
            Scheduler::shared().uptime() - m_queue.first().queuedAt >= kModifierWaitSeconds;
        if (!held.isEmpty() && !waitedEnough) {
            m_waiting = true;
            Scheduler::shared().after(kPollSeconds, &m_timerContext, [this] { pump(); });
            break;
        }
        if (!held.isEmpty())
            Log::console(lcXTestKeyInjector(),
                         QStringLiteral("Modifier keys still held, releasing them first"));
        Pending pending = m_queue.takeFirst();
        // Whoever asked for the keys has given them up (quit): they would paste what stands there now.
        if (!pending.context)
            continue;
        // Asked last: the wait for the modifiers may have given the keyboard to another window.
        if (pending.stillWanted && !pending.stillWanted())
            continue;
        const bool ok = deliver(pending.chord, held);
        if (pending.context && pending.sent)
            pending.sent(ok);
    }
    m_pumping = false;
}

bool XTestKeyInjector::deliver(const KeyChord& chord, const QList<int>& release)
{
    Display* display = X11Display::get();
    if (!display)
        return false;
    for (int code : release) {
        m_injected.note(code, false);
        XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
    }
    QList<int> codes;
    // Looked up once, so each key is released with the same code it was pressed with.
    for (int key : chord.evdevKeys)
        codes.append(keycodeFor(key));
    bool ok = true;
    for (int code : codes) {
        // The note has to come first, since the listener runs on another thread and may see the
        // event before this function goes on.
        m_injected.note(code, true);
        // The call stands before "&& ok" so that it is made even after a failure; skipping events
        // could leave a key pressed.
        ok = XTestFakeKeyEvent(display, unsigned(code), True, CurrentTime) && ok;
    }
    // Ctrl+Shift+V goes down as Ctrl, Shift, V and comes up as V, Shift, Ctrl, so the modifiers
    // cover the whole stroke of V.
    for (auto it = codes.crbegin(); it != codes.crend(); ++it) {
        m_injected.note(*it, false);
        ok = XTestFakeKeyEvent(display, unsigned(*it), False, CurrentTime) && ok;
    }
    // Sends the buffered requests and waits until the server has processed them, before the result
    // is reported.
    XSync(display, False);
    return ok;
}
