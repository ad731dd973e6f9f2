# Tests of the hotkeys
talvo_add_test(tst_hotkeystore LABEL unit SOURCES tst_hotkeystore.cpp)
talvo_add_test(tst_globalhotkeys LABEL unit SOURCES tst_globalhotkeys.cpp HotkeyFakes.h)
talvo_add_test(tst_x11keyadapter LABEL unit SOURCES tst_x11keyadapter.cpp)
add_executable(selection_target selection_target.cpp)
target_link_libraries(selection_target PRIVATE Qt6::Widgets talvo_options)
talvo_add_test(tst_hotkeys_x11 LABEL x11 SOURCES tst_hotkeys_x11.cpp HotkeyFakes.h)
add_dependencies(tst_hotkeys_x11 selection_target)
