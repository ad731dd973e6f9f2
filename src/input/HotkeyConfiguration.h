#pragma once

#include "Error.h"
#include "input/HotkeyAction.h"
#include "input/KeyCombo.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Failures of reading the stored hotkeys, as `Error` values of the domain "HotkeyConfiguration".
enum class HotkeyConfigurationError
{
    unreadable = 1, // message: "The stored hotkey list is unreadable: <why>"
};

// One configured hotkey.
struct HotkeyConfiguration
{
    QString id;
    HotkeyAction action = HotkeyAction::transcribe;
    KeyCombo keyCombo;
    bool isEnabled = true;

    friend bool operator==(const HotkeyConfiguration&, const HotkeyConfiguration&) = default;

    // A new configuration with a fresh id (uppercase UUID text).
    static HotkeyConfiguration create(HotkeyAction action, const KeyCombo& combo, bool isEnabled = true);

    // The stored form: a compact UTF-8 JSON array. Decoding takes the whole list or nothing: any missing key,
    // null, value of another type, unknown action, fractional number or negative modifiers word fails.
    static QByteArray encodeList(const QList<HotkeyConfiguration>& list);
    static Result<QList<HotkeyConfiguration>> decodeList(const QByteArray& json);
};
