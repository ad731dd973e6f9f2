talvo_add_test(tst_panel_routing LABEL unit SOURCES tst_panel_routing.cpp)
