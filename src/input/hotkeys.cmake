# Hotkeys: the configured hotkeys, their display texts and the global dispatch with its panel state.
target_sources(talvo_core PRIVATE
    HotkeyAction.h HotkeyAction.cpp
    KeyCombo.h KeyCombo.cpp
    HotkeyConfiguration.h HotkeyConfiguration.cpp
    HotkeyManager.h HotkeyManager.cpp
    HotkeyNotifications.h
    RecordingCoordinator.h
    SelectedTextCapture.h
    GlobalHotkeyManager.h GlobalHotkeyManager.cpp)
