# Tests of the hotkeys
talvo_add_test(tst_hotkeystore LABEL unit SOURCES tst_hotkeystore.cpp)
talvo_add_test(tst_globalhotkeys LABEL unit SOURCES tst_globalhotkeys.cpp HotkeyFakes.h)
talvo_add_test(tst_x11keyadapter LABEL unit SOURCES tst_x11keyadapter.cpp)
