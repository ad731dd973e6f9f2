#pragma once

#include <QMetaType>
#include <QtGlobal>

// Flag bits of a key event, in the layout that stored hotkey configurations use.
struct KeyFlags
{
    static constexpr quint64 capsLock = 0x10000;
    static constexpr quint64 shift = 0x20000;
    static constexpr quint64 control = 0x40000;
    static constexpr quint64 option = 0x80000;   // Alt
    static constexpr quint64 command = 0x100000; // Super
    static constexpr quint64 fn = 0x800000;      // played by the Fn stand-in key
    // The bits that hotkey lookups compare.
    static constexpr quint64 hotkeyMask = shift | control | option | command | fn;
};

// Key codes of a few keys the hotkey logic names (the stored configurations use the same numbering).
struct KeyCodes
{
    static constexpr qint64 none = -1;
    static constexpr qint64 escape = 53;
    static constexpr qint64 leftCommand = 55;
    static constexpr qint64 leftShift = 56;
    static constexpr qint64 leftOption = 58;
    static constexpr qint64 leftControl = 59;
    static constexpr qint64 fn = 63;
};

// One keyboard event of the whole desktop, already translated. Modifier keys never arrive as key-down or
// key-up: pressing or releasing one is a flags-changed event carrying the new flags word.
struct KeyEvent
{
    enum class Type
    {
        keyDown,
        keyUp,
        flagsChanged,
        // Any other input that breaks a modifier tap: a key without a code of ours, a pointer button.
        otherInput,
    };

    Type type = Type::otherInput;
    qint64 keyCode = KeyCodes::none;
    quint64 flags = 0;
    // A key-down for a key that is already held (auto-repeat).
    bool isRepeat = false;
};

Q_DECLARE_METATYPE(KeyEvent)
