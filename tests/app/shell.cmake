talvo_add_test(tst_shell LABEL ui SOURCES tst_shell.cpp)
talvo_add_test(tst_updates LABEL unit SOURCES tst_updates.cpp LIBS PkgConfig::LIBSODIUM)
