/*
 * Turns raw X key events into the key codes and flag bits that hotkey lookups compare, and
 * converts between key symbols, their names and the words shown to users. translate() first asks
 * modifierFor() whether the key's symbol makes it a modifier, and otherwise looks up its position
 * in a fixed table. Held modifiers and held ordinary keys are remembered by X key code between
 * calls, so events must be fed in the order they happened. There is no locking: translation and
 * the reading of flags belong on one thread.
 */
#include "keys/X11KeyAdapter.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

namespace {

// X key codes are the kernel's key codes plus 8 on every current X server (evdev and libinput drivers, Xvfb,
// XWayland).
constexpr int kEvdevOffset = 8;

// Maps a kernel key code to the stored key code of the same position. Shift, Control, Alt and
// Super have no entry because modifierFor() supplies their codes, while Caps Lock has one and is
// therefore reported as an ordinary key.
const QHash<int, qint64>& positionTable()
{
    static const QHash<int, qint64> table = {
        {KEY_A, 0},           {KEY_S, 1},          {KEY_D, 2},           {KEY_F, 3},
        {KEY_H, 4},           {KEY_G, 5},          {KEY_Z, 6},           {KEY_X, 7},
        {KEY_C, 8},           {KEY_V, 9},          {KEY_102ND, 10},      {KEY_B, 11},
        {KEY_Q, 12},          {KEY_W, 13},         {KEY_E, 14},          {KEY_R, 15},
        {KEY_Y, 16},          {KEY_T, 17},         {KEY_1, 18},          {KEY_2, 19},
        {KEY_3, 20},          {KEY_4, 21},         {KEY_6, 22},          {KEY_5, 23},
        {KEY_EQUAL, 24},      {KEY_9, 25},         {KEY_7, 26},          {KEY_MINUS, 27},
        {KEY_8, 28},          {KEY_0, 29},         {KEY_RIGHTBRACE, 30}, {KEY_O, 31},
        {KEY_U, 32},          {KEY_LEFTBRACE, 33}, {KEY_I, 34},          {KEY_P, 35},
        {KEY_ENTER, 36},      {KEY_L, 37},         {KEY_J, 38},          {KEY_APOSTROPHE, 39},
        {KEY_K, 40},          {KEY_SEMICOLON, 41}, {KEY_BACKSLASH, 42},  {KEY_COMMA, 43},
        {KEY_SLASH, 44},      {KEY_N, 45},         {KEY_M, 46},          {KEY_DOT, 47},
        {KEY_TAB, 48},        {KEY_SPACE, 49},     {KEY_GRAVE, 50},      {KEY_BACKSPACE, 51},
        {KEY_ESC, 53},        {KEY_CAPSLOCK, 57},  {KEY_F17, 64},        {KEY_KPDOT, 65},
        {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69},    {KEY_NUMLOCK, 71},    {KEY_KPSLASH, 75},
        {KEY_KPENTER, 76},    {KEY_KPMINUS, 78},   {KEY_F18, 79},        {KEY_F19, 80},
        {KEY_KPEQUAL, 81},    {KEY_KP0, 82},       {KEY_KP1, 83},        {KEY_KP2, 84},
        {KEY_KP3, 85},        {KEY_KP4, 86},       {KEY_KP5, 87},        {KEY_KP6, 88},
        {KEY_KP7, 89},        {KEY_F20, 90},       {KEY_KP8, 91},        {KEY_KP9, 92},
        {KEY_F5, 96},         {KEY_F6, 97},        {KEY_F7, 98},         {KEY_F3, 99},
        {KEY_F8, 100},        {KEY_F9, 101},       {KEY_F11, 103},       {KEY_F13, 105},
        {KEY_F16, 106},       {KEY_F14, 107},      {KEY_F10, 109},       {KEY_F12, 111},
        {KEY_F15, 113},       {KEY_INSERT, 114},   {KEY_HOME, 115},      {KEY_PAGEUP, 116},
        {KEY_DELETE, 117},    {KEY_F4, 118},       {KEY_END, 119},       {KEY_F2, 120},
        {KEY_PAGEDOWN, 121},  {KEY_F1, 122},       {KEY_LEFT, 123},      {KEY_RIGHT, 124},
        {KEY_DOWN, 125},      {KEY_UP, 126},
    };
    return table;
}

} // namespace

quint32 X11KeyAdapter::keysymForName(const QString& name)
{
    const KeySym keysym = XStringToKeysym(name.toLatin1().constData());
    return keysym == NoSymbol ? 0 : quint32(keysym);
}

QString X11KeyAdapter::nameForKeysym(quint32 keysym)
{
    const char* name = keysym == 0 ? nullptr : XKeysymToString(KeySym(keysym));
    return name ? QString::fromLatin1(name) : QString();
}

// Names outside the table get their underscores turned into spaces and a capital first letter, so
// "Page_Up" becomes "Page Up" and "a" becomes "A".
QString X11KeyAdapter::displayName(const QString& name)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("Control_R"), QStringLiteral("Right Control")},
        {QStringLiteral("Control_L"), QStringLiteral("Left Control")},
        {QStringLiteral("Alt_R"), QStringLiteral("Right Alt")},
        {QStringLiteral("Alt_L"), QStringLiteral("Left Alt")},
        {QStringLiteral("ISO_Level3_Shift"), QStringLiteral("AltGr")},
        {QStringLiteral("Shift_R"), QStringLiteral("Right Shift")},
        {QStringLiteral("Shift_L"), QStringLiteral("Left Shift")},
        {QStringLiteral("Super_R"), QStringLiteral("Right Super")},
        {QStringLiteral("Super_L"), QStringLiteral("Left Super")},
        {QStringLiteral("Meta_R"), QStringLiteral("Right Meta")},
        {QStringLiteral("Meta_L"), QStringLiteral("Left Meta")},
        {QStringLiteral("Hyper_R"), QStringLiteral("Right Hyper")},
        {QStringLiteral("Hyper_L"), QStringLiteral("Left Hyper")},
        {QStringLiteral("Caps_Lock"), QStringLiteral("Caps Lock")},
        {QStringLiteral("Scroll_Lock"), QStringLiteral("Scroll Lock")},
        {QStringLiteral("Num_Lock"), QStringLiteral("Num Lock")},
        {QStringLiteral("Print"), QStringLiteral("Print Screen")},
    };
    const auto known = names.constFind(name);
    if (known != names.cend())
        return *known;
    QString words = name;
    words.replace(u'_', u' ');
    if (!words.isEmpty())
        words[0] = words.at(0).toUpper();
    return words;
}

// Applies the same fallback as XInputKeyListener::updateFnStandIn(), so the key shown to the user
// is the one that really plays Fn. Change both together.
QString X11KeyAdapter::fnStandInDisplayName(const QString& stored)
{
    const bool known = !stored.isEmpty() && keysymForName(stored) != 0;
    return displayName(known ? stored : defaultFnStandInKey());
}

// X key code 38 gives 38 - 8 = 30, which is KEY_A and maps to 0. Since 0 is a real key code, a
// position without an entry has to be an empty optional.
std::optional<qint64> X11KeyAdapter::keyCodeForPosition(int xKeycode)
{
    const auto& table = positionTable();
    const auto it = table.constFind(xKeycode - kEvdevOffset);
    if (it == table.cend())
        return std::nullopt;
    return *it;
}

std::optional<X11KeyAdapter::Modifier> X11KeyAdapter::modifierFor(quint32 keysym) const
{
    if (keysym != 0 && keysym == m_fnStandIn)
        return Modifier{KeyFlags::fn, KeyCodes::fn};
    switch (keysym) {
    case XK_Shift_L:
        return Modifier{KeyFlags::shift, KeyCodes::leftShift};
    case XK_Shift_R:
        return Modifier{KeyFlags::shift, 60};
    case XK_Control_L:
        return Modifier{KeyFlags::control, KeyCodes::leftControl};
    case XK_Control_R:
        return Modifier{KeyFlags::control, 62};
    case XK_Alt_L:
    case XK_Meta_L:
        return Modifier{KeyFlags::option, KeyCodes::leftOption};
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
        return Modifier{KeyFlags::option, 61};
    case XK_Super_L:
        return Modifier{KeyFlags::command, KeyCodes::leftCommand};
    case XK_Super_R:
        return Modifier{KeyFlags::command, 54};
    default:
        return std::nullopt;
    }
}

// Combines the bits key by key, so with both Shift keys held, releasing one leaves the shift bit
// set until the other goes up too.
quint64 X11KeyAdapter::flags() const
{
    quint64 flags = 0;
    for (quint64 bit : m_heldModifiers)
        flags |= bit;
    return flags;
}

void X11KeyAdapter::reset()
{
    m_heldModifiers.clear();
    m_heldKeys.clear();
}

// Pressing left Shift (key code 50) yields flagsChanged with key code 56 and flags 0x20000;
// pressing A (38) after it yields keyDown with key code 0 and the same flags.
std::optional<KeyEvent> X11KeyAdapter::translate(const X11RawKey& raw)
{
    if (const auto modifier = modifierFor(raw.keysym)) {
        // True for a press of a modifier already held and for a release of one that is not;
        // neither changes the flags word.
        if (raw.press == m_heldModifiers.contains(raw.keycode))
            return std::nullopt;
        if (raw.press)
            m_heldModifiers.insert(raw.keycode, modifier->flag);
        else
            m_heldModifiers.remove(raw.keycode);
        // The held set is updated first, so the event carries the flags as they are after the
        // change.
        return KeyEvent{KeyEvent::Type::flagsChanged, modifier->keyCode, flags(), false};
    }

    const auto keyCode = keyCodeForPosition(raw.keycode);
    const bool held = m_heldKeys.contains(raw.keycode);
    if (!raw.press) {
        if (!held)
            return std::nullopt;
        // The key is forgotten before the position check, so a key without a stored code does not
        // stay held after its release, although that release is not reported.
        m_heldKeys.remove(raw.keycode);
        if (!keyCode)
            return std::nullopt;
        return KeyEvent{KeyEvent::Type::keyUp, *keyCode, flags(), false};
    }
    m_heldKeys.insert(raw.keycode);
    // Such a key is still reported on press, because it has to break a modifier tap. A press
    // counts as a repeat if the server marks it so or if no release came since the last press.
    if (!keyCode)
        return KeyEvent{KeyEvent::Type::otherInput, KeyCodes::none, flags(), held || raw.repeat};
    return KeyEvent{KeyEvent::Type::keyDown, *keyCode, flags(), held || raw.repeat};
}
