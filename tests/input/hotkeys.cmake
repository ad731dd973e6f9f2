# Tests of the hotkeys
talvo_add_test(tst_hotkeystore LABEL unit SOURCES tst_hotkeystore.cpp)
