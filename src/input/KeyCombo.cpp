/*
 * Turns key codes and modifier flags into the text a person reads for a combination.
 * displayString() joins the modifier names, the main key and the further keys, taking each key's
 * name from keyName(), which looks it up in one constant table. The Fn key is the exception: as a
 * flag or as a key code it is named through fnKeyName(), which depends on a user default, so the
 * same combination can read differently after that setting changes.
 */
#include "input/KeyCombo.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "keys/X11KeyAdapter.h"
#include "log/Log.h"

#include <QHash>
#include <QStringList>

TALVO_LOGGING_CATEGORY(lcKeyCombo, "KeyCombo")

namespace {

// Built once, on the first call, and shared by reference afterwards. The codes follow no order
// that could be computed (22 is "6", 23 is "5"), so each needs its own entry. Code 0 is the A key,
// which is why "no key" is tested against KeyCodes::none and not against zero.
const QHash<qint64, QString>& keyNames()
{
    static const QHash<qint64, QString> names = {
        // Letters
        {0, QStringLiteral("A")},
        {1, QStringLiteral("S")},
        {2, QStringLiteral("D")},
        {3, QStringLiteral("F")},
        {4, QStringLiteral("H")},
        {5, QStringLiteral("G")},
        {6, QStringLiteral("Z")},
        {7, QStringLiteral("X")},
        {8, QStringLiteral("C")},
        {9, QStringLiteral("V")},
        {11, QStringLiteral("B")},
        {12, QStringLiteral("Q")},
        {13, QStringLiteral("W")},
        {14, QStringLiteral("E")},
        {15, QStringLiteral("R")},
        {16, QStringLiteral("Y")},
        {17, QStringLiteral("T")},
        {31, QStringLiteral("O")},
        {32, QStringLiteral("U")},
        {34, QStringLiteral("I")},
        {35, QStringLiteral("P")},
        {37, QStringLiteral("L")},
        {38, QStringLiteral("J")},
        {40, QStringLiteral("K")},
        {45, QStringLiteral("N")},
        {46, QStringLiteral("M")},
        // Digits
        {18, QStringLiteral("1")},
        {19, QStringLiteral("2")},
        {20, QStringLiteral("3")},
        {21, QStringLiteral("4")},
        {22, QStringLiteral("6")},
        {23, QStringLiteral("5")},
        {25, QStringLiteral("9")},
        {26, QStringLiteral("7")},
        {28, QStringLiteral("8")},
        {29, QStringLiteral("0")},
        // Punctuation, by what the key types on a US layout
        {24, QStringLiteral("=")},
        {27, QStringLiteral("-")},
        {30, QStringLiteral("]")},
        {33, QStringLiteral("[")},
        {39, QStringLiteral("'")},
        {41, QStringLiteral(";")},
        {42, QStringLiteral("\\")},
        {43, QStringLiteral(",")},
        {44, QStringLiteral("/")},
        {47, QStringLiteral(".")},
        // Named keys
        {36, QStringLiteral("Return")},
        {48, QStringLiteral("Tab")},
        {49, QStringLiteral("Space")},
        {50, QStringLiteral("`")},
        {51, QStringLiteral("Backspace")},
        {117, QStringLiteral("Delete")},
        {114, QStringLiteral("Insert")},
        {53, QStringLiteral("Escape")},
        {57, QStringLiteral("Caps Lock")},
        {115, QStringLiteral("Home")},
        {116, QStringLiteral("Page Up")},
        {119, QStringLiteral("End")},
        {121, QStringLiteral("Page Down")},
        // Modifier keys, named as a Linux keyboard names them (Fn is the stand-in key, named apart)
        {55, QStringLiteral("Super")},
        {56, QStringLiteral("Shift")},
        {58, QStringLiteral("Alt")},
        {59, QStringLiteral("Control")},
        {54, QStringLiteral("Right Super")},
        {60, QStringLiteral("Right Shift")},
        {61, QStringLiteral("Right Alt")},
        {62, QStringLiteral("Right Control")},
        // Function keys
        {122, QStringLiteral("F1")},
        {120, QStringLiteral("F2")},
        {99, QStringLiteral("F3")},
        {118, QStringLiteral("F4")},
        {96, QStringLiteral("F5")},
        {97, QStringLiteral("F6")},
        {98, QStringLiteral("F7")},
        {100, QStringLiteral("F8")},
        {101, QStringLiteral("F9")},
        {109, QStringLiteral("F10")},
        {103, QStringLiteral("F11")},
        {111, QStringLiteral("F12")},
        // Arrow keys
        {123, QStringLiteral("←")},
        {124, QStringLiteral("→")},
        {125, QStringLiteral("↓")},
        {126, QStringLiteral("↑")},
    };
    return names;
}

} // namespace

QString KeyCombo::fnKeyName()
{
    return X11KeyAdapter::fnStandInDisplayName(UserDefaults::shared().get(DefaultsKeys::fnStandInKey));
}

QStringList KeyCombo::modifierNames(quint64 modifiers)
{
    // The order of this table is the order of the names, whatever order the keys were pressed in.
    // The null word marks Fn, whose name is not constant and is fetched in the loop. Bits outside
    // these five add no name.
    static const std::pair<quint64, const char*> words[] = {
        {KeyFlags::control, "Control"}, {KeyFlags::option, "Alt"}, {KeyFlags::shift, "Shift"},
        {KeyFlags::command, "Super"},   {KeyFlags::fn, nullptr},
    };
    QStringList names;
    for (const auto& [bit, word] : words) {
        if (modifiers & bit)
            names << (word ? QString::fromLatin1(word) : fnKeyName());
    }
    return names;
}

QString KeyCombo::keyName(qint64 keyCode)
{
    if (keyCode == KeyCodes::fn || keyCode == 179)
        return fnKeyName();
    const auto& names = keyNames();
    const auto it = names.constFind(keyCode);
    if (it != names.cend())
        return *it;
    // An unknown code is no failure: it is logged on each call and still gets a usable name, so
    // 200 reads "Key 200".
    Log::console(lcKeyCombo(), QStringLiteral("Unrecognized key code: ") + QString::number(keyCode));
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString KeyCombo::displayString() const
{
    // All three must be empty: a combination holding nothing but additional keys is still listed
    // by their names.
    if (keyCode == KeyCodes::none && modifiers == 0 && additionalKeyCodes.isEmpty())
        return QStringLiteral("Unassigned");

    QStringList parts;
    if (keyCode != KeyCodes::none || modifiers != 0) {
        parts << modifierNames(modifiers);
        // A modifier-only chord has no main key; without this check keyName() would log an
        // unrecognized code and add a stray "Key" part.
        if (keyCode != KeyCodes::none)
            parts << keyName(keyCode);
    }
    // Further keys follow the main key in their stored order: Control with key 40 and the
    // additional code 38 gives "Control + K + J".
    for (qint64 code : additionalKeyCodes)
        parts << keyName(code);
    return parts.join(QStringLiteral(" + "));
}
