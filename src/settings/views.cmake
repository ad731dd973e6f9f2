target_sources(talvo_core PRIVATE ToggleRow.h ToggleRow.cpp HotkeyTriggeredChatInitializer.h SettingsView.h SettingsView.cpp
    SettingsHeaderBar.h SettingsHeaderBar.cpp
    SettingsRow.h SettingsRow.cpp SettingsStyle.h SettingsStyle.cpp
    AppSetupView.h AppSetupView.cpp FeatureFlags.h FeatureFlags.cpp
    SettingsListView.h SettingsListView.cpp)

# The build number reaches one source file only, so that a new commit does not rebuild everything.
set(talvo_build_number "${TALVO_BUILD_NUMBER}")
if(talvo_build_number STREQUAL "")
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE talvo_build_number OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE talvo_git_result ERROR_QUIET)
        if(NOT talvo_git_result EQUAL 0)
            set(talvo_build_number "")
        endif()
    endif()
endif()
if(talvo_build_number STREQUAL "")
    set(talvo_build_number "dev")
endif()
set_source_files_properties(SettingsView.cpp TARGET_DIRECTORY talvo_core PROPERTIES
    COMPILE_DEFINITIONS "TALVO_BUILD_NUMBER=\"${talvo_build_number}\"")
