target_sources(talvo_core PRIVATE ToggleRow.h ToggleRow.cpp HotkeyTriggeredChatInitializer.h SettingsView.h SettingsView.cpp
    AppSetupView.h AppSetupView.cpp FeatureFlags.h FeatureFlags.cpp)
