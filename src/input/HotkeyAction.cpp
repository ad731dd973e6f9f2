/*
 * Maps each hotkey action to the name it is stored under and back; the two functions must agree,
 * and an unknown name gives nullopt, not a default.
 */
#include "input/HotkeyAction.h"

QString hotkeyActionName(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::transcribe:
        return QStringLiteral("transcribe");
    case HotkeyAction::showSelectedText:
        return QStringLiteral("showSelectedText");
    }
    return {};
}

std::optional<HotkeyAction> hotkeyActionFromName(const QString& name)
{
    if (name == u"transcribe")
        return HotkeyAction::transcribe;
    if (name == u"showSelectedText")
        return HotkeyAction::showSelectedText;
    return std::nullopt;
}
