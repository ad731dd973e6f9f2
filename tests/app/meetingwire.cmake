# The meeting notes and the dictation road as the application assembles them.
talvo_add_test(tst_meetingwire LABEL ui TIMEOUT 600 SOURCES tst_meetingwire.cpp DictationWorld.h ../input/HotkeyFakes.h
    ../input/TargetProcess.h LIBS talvo_fake_stt)
add_dependencies(tst_meetingwire fake-cli qt-text-target)
# Its quit with a real program's field, on the X server and with the keyboard focus to itself.
add_test(NAME tst_meetingwire_x11 COMMAND tst_meetingwire quitWithPhrasesStillComingForARealField)
get_test_property(tst_meetingwire ENVIRONMENT meetingwire_environment)
list(REMOVE_ITEM meetingwire_environment "QT_QPA_PLATFORM=offscreen")
set_tests_properties(tst_meetingwire_x11 PROPERTIES LABELS x11 TIMEOUT 300 RESOURCE_LOCK x_display
    ENVIRONMENT "${meetingwire_environment}")
# The window of quit's waits, for a meeting's last words and for a dictation's last phrases.
talvo_add_test(tst_quitwaitwindow LABEL ui SOURCES tst_quitwaitwindow.cpp)
# The same window on the desktop: where the keyboard goes as it appears, and its keys once it has the keyboard.
talvo_add_test(tst_quitwait_x11 LABEL x11 SOURCES tst_quitwait_x11.cpp ../input/TargetProcess.h LIBS talvo_e2e_support)
add_dependencies(tst_quitwait_x11 qt-text-target)
set_property(TEST tst_meetingwire tst_meetingwire_x11 APPEND PROPERTY RESOURCE_LOCK notification_service)
