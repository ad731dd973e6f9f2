#pragma once

#include <QString>

#include <optional>

enum class HotkeyAction
{
    transcribe,
    // Opens the chat input with the text selected in the active application ("Chat Input").
    showSelectedText,
};

// The stored and logged name of an action.
QString hotkeyActionName(HotkeyAction action);
std::optional<HotkeyAction> hotkeyActionFromName(const QString& name);
