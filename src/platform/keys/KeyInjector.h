#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// A key combination named by key positions (Linux evdev key codes), so that Ctrl+V is the same key whatever
// the keyboard layout types on it.
struct KeyChord
{
    QString name;
    QList<int> evdevKeys; // pressed in this order, released in reverse

    static KeyChord paste();         // Ctrl+V
    static KeyChord terminalPaste(); // Ctrl+Shift+V
    // Shift+Insert: pastes the primary selection in the xterm family of terminals.
    static KeyChord insertSelection();
    static KeyChord selectAll(); // Ctrl+A
    static KeyChord copy();      // Ctrl+C
    static KeyChord shiftLeft(); // Shift+Left

    bool operator==(const KeyChord& other) const = default;
};

// Sends synthetic key chords to the application with the keyboard focus. Main thread only.
class KeyInjector
{
public:
    virtual ~KeyInjector();

    // How long a chord waits for the user to let go of modifier keys before they are released for them.
    static constexpr double kModifierWaitSeconds = 1.0;

    // Queues the chord. It is sent once the user holds no modifier key (Shift, Control, Alt, Super, AltGr),
    // so a held key cannot turn Ctrl+V into another shortcut; after kModifierWaitSeconds the held modifiers
    // are released first. `sent` runs on the main thread with whether the chord went out (possibly before
    // send() returns); it is dropped with `context`, and so is a chord not sent yet. `stillWanted`, when
    // given, is asked right before the chord goes out, after every wait: false drops the chord, and `sent`
    // is not called (the keys would go where they no longer belong). Returns false, and never calls `sent`,
    // when this injector cannot send keys at all.
    virtual bool send(const KeyChord& chord, QObject* context, std::function<void(bool sent)> sent,
                      std::function<bool()> stillWanted = {}) = 0;
};
