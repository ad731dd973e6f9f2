target_sources(talvo_core PRIVATE ToggleRow.h ToggleRow.cpp HotkeyTriggeredChatInitializer.h SettingsView.h SettingsView.cpp
    SettingsHeaderBar.h SettingsHeaderBar.cpp
    SettingsRow.h SettingsRow.cpp SettingsStyle.h SettingsStyle.cpp
    AppSetupView.h AppSetupView.cpp FeatureFlags.h FeatureFlags.cpp
    SettingsListView.h SettingsListView.cpp)

# The build number reaches one source file only, so that a new commit does not rebuild everything. It is
# written at build time: a number taken when CMake configures goes stale on the next commit.
find_package(Git QUIET)
set(talvo_build_number_dir "${CMAKE_CURRENT_BINARY_DIR}/build_number")
add_custom_target(talvo_build_number
    COMMAND "${CMAKE_COMMAND}" "-DNUMBER=${TALVO_BUILD_NUMBER}" "-DGIT=${GIT_EXECUTABLE}"
            "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DOUTPUT=${talvo_build_number_dir}/BuildNumber.h"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/WriteBuildNumber.cmake"
    BYPRODUCTS "${talvo_build_number_dir}/BuildNumber.h"
    COMMENT "Build number" VERBATIM)
add_dependencies(talvo_core talvo_build_number)
set_source_files_properties(SettingsView.cpp TARGET_DIRECTORY talvo_core PROPERTIES
    INCLUDE_DIRECTORIES "${talvo_build_number_dir}")
