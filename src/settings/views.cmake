target_sources(talvo_core PRIVATE ToggleRow.h ToggleRow.cpp HotkeyTriggeredChatInitializer.h SettingsView.h SettingsView.cpp
    SettingsRow.h SettingsRow.cpp SettingsStyle.h SettingsStyle.cpp
    AppSetupView.h AppSetupView.cpp FeatureFlags.h FeatureFlags.cpp
    SettingsListView.h SettingsListView.cpp)
