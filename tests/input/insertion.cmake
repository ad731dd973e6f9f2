# Tests of text insertion and selection capture
talvo_add_test(tst_textinsertion LABEL unit SOURCES tst_textinsertion.cpp InsertionFakes.h InsertionTestEnvironment.h)
# The pastes driven by random sequences of a desktop's events, against a model of the programs around them.
talvo_add_test(tst_paste_properties LABEL unit SOURCES tst_paste_properties.cpp InsertionFakes.h
    InsertionTestEnvironment.h)
# What comes back of the person's clipboard after the pastes and at quit, and what is left as it is.
talvo_add_test(tst_personsclipboard LABEL unit SOURCES tst_personsclipboard.cpp InsertionFakes.h
    InsertionTestEnvironment.h)

# A Qt program with one text control, driven by the end-to-end tests from another process.
add_executable(qt-text-target fixtures/QtTextTarget.cpp)
target_link_libraries(qt-text-target PRIVATE Qt6::Widgets talvo_options)

talvo_add_test(tst_insertion_e2e LABEL e2e SOURCES tst_insertion_e2e.cpp TargetProcess.h)
add_dependencies(tst_insertion_e2e qt-text-target)
talvo_add_test(tst_textselection LABEL unit SOURCES tst_textselection.cpp InsertionFakes.h InsertionTestEnvironment.h)
talvo_add_test(tst_accessibility_x11 LABEL x11 SOURCES tst_accessibility_x11.cpp TargetProcess.h InsertionFakes.h
    SelectedTextCapture.h)
add_dependencies(tst_accessibility_x11 qt-text-target)
talvo_add_test(tst_directtextinsertion LABEL ui SOURCES tst_directtextinsertion.cpp InsertionFakes.h InsertionTestEnvironment.h)
talvo_add_test(tst_keyinjector_x11 LABEL x11 SOURCES tst_keyinjector_x11.cpp)
talvo_add_test(tst_terminalpaste_x11 LABEL x11 SOURCES tst_terminalpaste_x11.cpp TargetProcess.h)
# xcb-xfixes: the clipboard keeper in the tests hears of every new clipboard owner.
pkg_check_modules(TEST_XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
talvo_add_test(tst_clipboardowner_x11 LABEL x11 SOURCES tst_clipboardowner_x11.cpp SlowClipboardOwner.h TargetProcess.h
    ClipboardKeeper.h ClipboardToSelectionCopier.h SelectionOwnerChanges.h XSelectionOwner.h BrowserTarget.h InsertionFakes.h
    InsertionTestEnvironment.h
    LIBS PkgConfig::XCB PkgConfig::TEST_XCB_XFIXES Qt6::GuiPrivate)
add_dependencies(tst_clipboardowner_x11 qt-text-target)
talvo_add_test(tst_dictationfields_x11 LABEL x11 SOURCES tst_dictationfields_x11.cpp TargetProcess.h
    BrowserTarget.h LIBS talvo_e2e_support)
add_dependencies(tst_dictationfields_x11 qt-text-target)
# The same phrases with the desktop's accessibility switch off: in a D-Bus session of the test's own, whose
# accessibility bus starts switched off. The switch is kept in the desktop settings under XDG_CONFIG_HOME,
# where the test session turned it on: this run has settings of its own.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
set(fields_off_settings ${CMAKE_CURRENT_BINARY_DIR}/accessibility-off-settings)
file(MAKE_DIRECTORY ${fields_off_settings})
# Its bus starts only the services the tests use, as the test session's does (scripts/test).
add_test(NAME tst_dictationfields_off_x11 COMMAND ${TALVO_TEST_GROUP} sh -c "exec \"$0\" --config-file=\"$TALVO_TEST_BUS_CONFIG\" -- \"$1\""
    ${DBUS_RUN_SESSION} $<TARGET_FILE:tst_dictationfields_x11>)
get_test_property(tst_dictationfields_x11 ENVIRONMENT fields_environment)
set_tests_properties(tst_dictationfields_off_x11 PROPERTIES LABELS x11 TIMEOUT 300 RESOURCE_LOCK x_display
    ENVIRONMENT "${fields_environment};TALVO_ACCESSIBILITY_SWITCH=off;XDG_CONFIG_HOME=${fields_off_settings}")
# Selected text in programs of other makers: a browser page (with its accessibility and without), terminals
# and word processors; each program starts in tens of seconds on a loaded machine.
talvo_add_test(tst_selectedtext_x11 LABEL x11 TIMEOUT 600 SOURCES tst_selectedtext_x11.cpp TargetProcess.h SelectedTextCapture.h
    SlowClipboardOwner.h XSelectionOwner.h LIBS PkgConfig::XCB)
# Dictation beside CopyQ, the clipboard manager Debian ships, which keeps a history of the clipboard.
talvo_add_test(tst_copyq_x11 LABEL x11 SOURCES tst_copyq_x11.cpp CopyQServer.h TargetProcess.h)
# The dictation tests once more in a session with a clipboard keeper, as on a desktop whose window manager
# copies every new clipboard and keeps it alive when its owner lets it go.
add_executable(clipboard-keeper-session fixtures/ClipboardKeeperSession.cpp)
target_link_libraries(clipboard-keeper-session PRIVATE Qt6::Core PkgConfig::XCB PkgConfig::TEST_XCB_XFIXES
    talvo_options)
talvo_add_keeper_variant(tst_insertion_e2e copies tst_insertion_keeper_e2e)
# The image row is left out beside the manager that takes copies back: it copies text only.
talvo_add_keeper_variant(tst_insertion_e2e takesBack tst_insertion_takesback_e2e phrasesReachFieldAndClipboardComesBack
    quickPhrasesStillRestoreTheClipboard multiLineFieldKeepsEarlierLines)
talvo_add_keeper_variant(tst_dictationfields_x11 copies tst_dictationfields_keeper_x11)
# And once beside a clipboard manager that takes every copy back as its own. Chromium drops a paste whose
# clipboard changes owner while it reads it, and the first phrase's keys go out before Talvo has seen the
# manager take a phrase back: the Chromium fields are left out of this run.
talvo_add_keeper_variant(tst_dictationfields_x11 takesBack tst_dictationfields_takesback_x11
    "phrasesReachEveryKindOfField:GTK entry" "phrasesReachEveryKindOfField:Qt line edit"
    "phrasesReachEveryKindOfField:Qt text area" "phrasesReachEveryKindOfField:xterm"
    "phrasesReachEveryKindOfField:rxvt-unicode" "phrasesReachEveryKindOfField:lxterminal (VTE)"
    "phrasesReachEveryKindOfField:Chromium password input" "phrasesReachEveryKindOfField:Alacritty"
    aPhraseABusyFieldDidNotReadIsToldAndStaysOnTheClipboard)
