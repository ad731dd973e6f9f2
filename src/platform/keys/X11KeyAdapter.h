#pragma once

#include "keys/KeyEvent.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// A key event as the X server reports it: the key's X key code, the key symbol it carries without any
// modifier, press or release, and the server's repeat mark.
struct X11RawKey
{
    int keycode = 0;
    quint32 keysym = 0;
    bool press = true;
    bool repeat = false;
};

// Translates X key events into the key codes and flag bits of stored hotkey configurations (Alt plays Option,
// Super plays Command). Modifier keys, recognised by their key symbol so that remapped keys count, become
// flags-changed events; other keys are named by their position on the keyboard, as the stored codes are.
// The Fn key reaches no X client: one stand-in key plays it (Right Control unless the user picks another).
class X11KeyAdapter
{
public:
    static QString defaultFnStandInKey() { return QStringLiteral("Control_R"); }
    // The key symbol of a name such as "Control_R" or "Menu"; 0 when the name is unknown.
    static quint32 keysymForName(const QString& name);
    // The name of a key symbol, as keysymForName takes it ("Control_R"); empty for an unknown symbol.
    static QString nameForKeysym(quint32 keysym);
    // How a person calls the key of that name: "Right Control", "Menu", "F13".
    static QString displayName(const QString& name);
    // The display name of the stored stand-in ("fnStandInKey"): the default key while none or an unknown
    // name is stored, as the listener does.
    static QString fnStandInDisplayName(const QString& stored);
    // The stored key code of the key at this X key code's position, when it has one.
    static std::optional<qint64> keyCodeForPosition(int xKeycode);

    void setFnStandInKeysym(quint32 keysym) { m_fnStandIn = keysym; }
    quint32 fnStandInKeysym() const { return m_fnStandIn; }

    // Nothing for events that change nothing: a repeated modifier, or a release of a key that is not held
    // (some senders release modifiers twice).
    std::optional<KeyEvent> translate(const X11RawKey& raw);
    quint64 flags() const;
    void reset();

private:
    struct Modifier
    {
        quint64 flag;
        qint64 keyCode;
    };
    std::optional<Modifier> modifierFor(quint32 keysym) const;

    quint32 m_fnStandIn = keysymForName(defaultFnStandInKey());
    QHash<int, quint64> m_heldModifiers; // X key code -> flag bit
    QSet<int> m_heldKeys;
};
