# Dictation in the real application: the hotkey, the panel, the model download and the typed phrase
pkg_check_modules(DICTATION_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
talvo_add_test(tst_dictation_app_e2e LABEL e2e TIMEOUT 600
    SOURCES tst_dictation_app_e2e.cpp SpeechFixture.h SpeechFixture.cpp SpeechTestKit.h
    LIBS talvo_e2e_support PkgConfig::DICTATION_ATSPI)
add_dependencies(tst_dictation_app_e2e talvo talvo-recognize)
# The same run with a clipboard keeper in the session, and beside a manager that takes every copy back.
talvo_add_keeper_variant(tst_dictation_app_e2e copies tst_dictation_app_keeper_e2e)
talvo_add_keeper_variant(tst_dictation_app_e2e takesBack tst_dictation_app_takesback_e2e)
