#pragma once

#include "keys/KeyEvent.h"

#include <QList>
#include <QString>

#include <algorithm>

// A key combination: a main key (or none) with modifier flags and further keys held with it.
struct KeyCombo
{
    qint64 keyCode = KeyCodes::none;
    quint64 modifiers = 0;
    QList<qint64> additionalKeyCodes;

    // Written out: Qt's own comparison of two lists of numbers hands memcmp a null pointer when one of them
    // is an empty list that was never allocated, which the sanitizer reports as undefined behaviour.
    friend bool operator==(const KeyCombo& a, const KeyCombo& b)
    {
        return a.keyCode == b.keyCode && a.modifiers == b.modifiers &&
               std::ranges::equal(a.additionalKeyCodes, b.additionalKeyCodes);
    }

    // The modifiers that lookups compare.
    quint64 hotkeyModifiers() const { return modifiers & KeyFlags::hotkeyMask; }
    // A combination without any of the hotkey modifiers would fire on ordinary typing: it never fires.
    bool canFire() const { return hotkeyModifiers() != 0; }
    // True when both fire on the same keys.
    bool firesLike(const KeyCombo& other) const
    {
        return keyCode == other.keyCode && hotkeyModifiers() == other.hotkeyModifiers();
    }

    // The short text that names the combination as a Linux keyboard names its keys, e.g. "Control + Shift +
    // K"; Fn is named by the key that stands in for it ("Right Control" unless the person chose another).
    QString displayString() const;
    // The names of the modifiers set in `modifiers`: Control, Alt, Shift, Super, then the Fn stand-in.
    static QStringList modifierNames(quint64 modifiers);
    // The name of one key code; unknown codes read "Key <code>".
    static QString keyName(qint64 keyCode);
    // The name of the key that plays Fn.
    static QString fnKeyName();
};
