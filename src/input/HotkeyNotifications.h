#pragma once

#include <QString>

// Names and payload keys of the notifications between the hotkeys and the panels.
struct HotkeyNotifications
{
    // Payload: "audioManager" (the recording coordinator, a QObject*).
    static QString showTextInputHUD() { return QStringLiteral("showTextInputHUD"); }
    // Payload: "selectedText" (the whole text) and "audioManager".
    static QString showSelectedTextOverlay() { return QStringLiteral("showSelectedTextOverlay"); }
    static QString dismissTextInputHUD() { return QStringLiteral("dismissTextInputHUD"); }
    static QString dismissSelectedTextOverlay() { return QStringLiteral("dismissSelectedTextOverlay"); }
    // Posted by whoever shows the text-input panel once it has fully hidden.
    static QString textInputHUDDidHide() { return QStringLiteral("textInputHUDDidHide"); }
    static QString transcriptionStarted() { return QStringLiteral("transcriptionStarted"); }
    static QString transcriptionStopped() { return QStringLiteral("transcriptionStopped"); }
    // Posted once, at the first press of the Fn key (or its stand-in).
    static QString fnKeySetupComplete() { return QStringLiteral("fnKeySetupComplete"); }
    // Posted by the first-run guide's key test as it is shown and as it goes: in between, every tap of the
    // key tests it and opens nothing over the guide.
    static QString startFnKeyDetection() { return QStringLiteral("startFnKeyDetection"); }
    static QString stopFnKeyDetection() { return QStringLiteral("stopFnKeyDetection"); }
    // Posted while the key test is shown for each tap of the key after the one that reported the key.
    static QString fnKeyTestTapped() { return QStringLiteral("fnKeyTestTapped"); }
    // Posted once when the global key listener cannot run. Payload: "reason" (text for the user).
    static QString hotkeyListenerUnavailable() { return QStringLiteral("hotkeyListenerUnavailable"); }

    static QString audioManagerKey() { return QStringLiteral("audioManager"); }
    static QString selectedTextKey() { return QStringLiteral("selectedText"); }
    static QString reasonKey() { return QStringLiteral("reason"); }
};
