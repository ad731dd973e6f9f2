talvo_add_test(tst_shell LABEL ui SOURCES tst_shell.cpp)
talvo_add_test(tst_updates LABEL unit SOURCES tst_updates.cpp LIBS PkgConfig::LIBSODIUM)
talvo_add_test(tst_talvoapp LABEL e2e SOURCES tst_talvoapp.cpp AppFixture.h LIBS talvo_fake_account_service)
talvo_add_test(tst_updatewindow LABEL ui SOURCES tst_updatewindow.cpp LIBS PkgConfig::LIBSODIUM)
talvo_add_test(tst_appdelegate LABEL ui SOURCES tst_appdelegate.cpp AppFixture.h LIBS talvo_fake_account_service)
talvo_add_test(tst_main_window_fit LABEL ui SOURCES tst_main_window_fit.cpp AppFixture.h LIBS talvo_fake_account_service)
# The offscreen platform's own screen (800x800) is smaller than the main window: give it a desktop-sized one.
set_property(TEST tst_main_window_fit APPEND PROPERTY ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/large-screen.json")
