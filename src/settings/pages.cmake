# The settings model, the detail pane and its pages, and the speaking-speed statistics.
target_sources(talvo_core PRIVATE
    SettingsItem.h SettingsItem.cpp SpeedMetricsManager.h SpeedMetricsManager.cpp
    SettingsOverview.h SettingsOverview.cpp SettingsDetailView.h SettingsDetailView.cpp
    HotKeysView.h HotKeysView.cpp HotkeyConfigRow.h HotkeyConfigRow.cpp
    LocalModelService.h LLMManagerModelService.h LLMManagerModelService.cpp
    LLMSettingsView.h LLMSettingsView.cpp LocalModelTestPanel.h LocalModelTestPanel.cpp
    WhisperModelSelectionView.h WhisperModelSelectionView.cpp)
