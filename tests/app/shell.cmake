talvo_add_test(tst_shell LABEL ui SOURCES tst_shell.cpp)
talvo_add_test(tst_updates LABEL unit SOURCES tst_updates.cpp LIBS PkgConfig::LIBSODIUM)
talvo_add_test(tst_talvoapp LABEL e2e TIMEOUT 120 SOURCES tst_talvoapp.cpp LIBS talvo_fake_account_service)
talvo_add_test(tst_updatewindow LABEL ui SOURCES tst_updatewindow.cpp LIBS PkgConfig::LIBSODIUM)
