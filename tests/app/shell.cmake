talvo_add_test(tst_shell LABEL ui SOURCES tst_shell.cpp)
talvo_add_test(tst_updates LABEL unit SOURCES tst_updates.cpp LIBS PkgConfig::LIBSODIUM)
talvo_add_test(tst_talvoapp LABEL e2e SOURCES tst_talvoapp.cpp AppFixture.h LIBS talvo_fake_account_service)
talvo_add_test(tst_updatewindow LABEL ui SOURCES tst_updatewindow.cpp LIBS PkgConfig::LIBSODIUM)
talvo_add_test(tst_appdelegate LABEL ui SOURCES tst_appdelegate.cpp AppFixture.h LIBS talvo_fake_account_service)
talvo_add_test(tst_main_window_fit LABEL ui SOURCES tst_main_window_fit.cpp AppFixture.h
    LIBS talvo_fake_account_service talvo_llm_test_support)
add_dependencies(tst_main_window_fit fake-model-server)
# The offscreen platform's own screen (800x800) is smaller than the main window: give it a desktop-sized one.
set_property(TEST tst_main_window_fit APPEND PROPERTY ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/large-screen.json")
# The same pages at 200 % on a 1920x1080 screen whose panel and window frame leave 528 points of height: the least
# size is 860x528.
add_test(NAME tst_main_window_fit_200 COMMAND tst_main_window_fit)
# Both runs use the same scratch folders: one at a time. Every page at each size takes a while.
set_tests_properties(tst_main_window_fit tst_main_window_fit_200 PROPERTIES RESOURCE_LOCK main_window_fit
    TIMEOUT 600)
set_tests_properties(tst_main_window_fit_200 PROPERTIES LABELS ui ENVIRONMENT
    "TALVO_BUILD_DIR=${PROJECT_BINARY_DIR};TALVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};TALVO_SOUND_MODULE=$<TARGET_FILE:talvo_sound>;QT_SCALE_FACTOR=2;QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/screen-200.json")
# The sound module stays loaded once a test loads it: the check that a start leaves it until after its first
# frame runs each start alone too.
get_test_property(tst_talvoapp ENVIRONMENT talvoapp_environment)
foreach(page guide content)
    add_test(NAME tst_talvoapp_sound_${page} COMMAND tst_talvoapp theSoundModuleWaitsForTheFirstFrame:${page})
    set_tests_properties(tst_talvoapp_sound_${page} PROPERTIES LABELS e2e RESOURCE_LOCK x_display
        ENVIRONMENT "${talvoapp_environment}")
endforeach()
talvo_add_test(tst_startup_warmup LABEL unit SOURCES tst_startup_warmup.cpp)
talvo_add_test(tst_worker_threads LABEL unit SOURCES tst_worker_threads.cpp)
