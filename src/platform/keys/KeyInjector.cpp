/*
 * Builds the key chords that an injector can send, each as a readable name plus a list of kernel
 * key positions, with the modifiers listed before the key they modify.
 */
#include "keys/KeyInjector.h"

namespace {

// Linux input key codes (linux/input-event-codes.h).
constexpr int kLeftCtrl = 29;
constexpr int kLeftShift = 42;
constexpr int kA = 30;
constexpr int kC = 46;
constexpr int kV = 47;
constexpr int kLeft = 105;
// expectedSymbol() in XTestKeyInjector.cpp has no case for this key, so it is sent as X key code
// 110 + 8 = 118 without a symbol check.
constexpr int kInsert = 110;
} // namespace

KeyChord KeyChord::paste()
{
    return {QStringLiteral("Ctrl+V"), {kLeftCtrl, kV}};
}

KeyChord KeyChord::terminalPaste()
{
    return {QStringLiteral("Ctrl+Shift+V"), {kLeftCtrl, kLeftShift, kV}};
}

KeyChord KeyChord::insertSelection()
{
    return {QStringLiteral("Shift+Insert"), {kLeftShift, kInsert}};
}

KeyChord KeyChord::selectAll()
{
    return {QStringLiteral("Ctrl+A"), {kLeftCtrl, kA}};
}

KeyChord KeyChord::copy()
{
    return {QStringLiteral("Ctrl+C"), {kLeftCtrl, kC}};
}

KeyChord KeyChord::shiftLeft()
{
    return {QStringLiteral("Shift+Left"), {kLeftShift, kLeft}};
}

KeyInjector::~KeyInjector() = default;
