# Tests of audio capture, segmentation and the recording coordinator
talvo_add_test(tst_audiomanager LABEL unit SOURCES tst_audiomanager.cpp AudioFakes.h)
talvo_add_test(tst_audioengine LABEL unit SOURCES tst_audioengine.cpp AudioFakes.h)
talvo_add_test(tst_audiorecording LABEL unit SOURCES tst_audiorecording.cpp AudioFakes.h)
talvo_add_test(tst_speechdetection LABEL unit SOURCES tst_speechdetection.cpp AudioFakes.h)
talvo_add_test(tst_pocketsphinx LABEL unit SOURCES tst_pocketsphinx.cpp SpeechFixture.h SpeechFixture.cpp)
talvo_add_test(tst_dictation_nopulse LABEL unit SOURCES tst_dictation_nopulse.cpp AudioFakes.h)
set_property(TEST tst_dictation_nopulse APPEND PROPERTY ENVIRONMENT
    "PULSE_SERVER=unix:/nonexistent/talvo-no-sound-server" "PULSE_NO_AUTOSPAWN=1")
# The same program without the sound module, which a broken install may lack.
add_test(NAME tst_dictation_nosoundmodule COMMAND tst_dictation_nopulse aMissingSoundModuleIsNamed)
get_test_property(tst_dictation_nopulse ENVIRONMENT nosoundmodule_environment)
list(FILTER nosoundmodule_environment EXCLUDE REGEX "^TALVO_SOUND_MODULE=")
set_tests_properties(tst_dictation_nosoundmodule PROPERTIES LABELS unit ENVIRONMENT
    "${nosoundmodule_environment};TALVO_SOUND_MODULE=${CMAKE_CURRENT_BINARY_DIR}/no-such-folder/talvo-sound.so")
talvo_add_test(tst_dictation_e2e LABEL e2e
    SOURCES tst_dictation_e2e.cpp AudioFakes.h SpeechFixture.h SpeechFixture.cpp SpeechTestKit.h)
talvo_add_test(tst_capturesource_pulse LABEL unit SOURCES tst_capturesource_pulse.cpp)
talvo_add_keeper_variant(tst_dictation_e2e copies tst_dictation_keeper_e2e)
talvo_add_keeper_variant(tst_dictation_e2e takesBack tst_dictation_takesback_e2e)
