# Tests of audio capture, segmentation and the recording coordinator
talvo_add_test(tst_audiomanager LABEL unit SOURCES tst_audiomanager.cpp AudioFakes.h)
talvo_add_test(tst_audioengine LABEL unit SOURCES tst_audioengine.cpp AudioFakes.h)
talvo_add_test(tst_audiorecording LABEL unit SOURCES tst_audiorecording.cpp AudioFakes.h)
talvo_add_test(tst_speechdetection LABEL unit SOURCES tst_speechdetection.cpp AudioFakes.h)
talvo_add_test(tst_pocketsphinx LABEL unit SOURCES tst_pocketsphinx.cpp SpeechFixture.h SpeechFixture.cpp)
talvo_add_test(tst_dictation_nopulse LABEL unit SOURCES tst_dictation_nopulse.cpp AudioFakes.h)
set_property(TEST tst_dictation_nopulse APPEND PROPERTY ENVIRONMENT
    "PULSE_SERVER=unix:/nonexistent/talvo-no-sound-server" "PULSE_NO_AUTOSPAWN=1")
talvo_add_test(tst_dictation_e2e LABEL e2e
    SOURCES tst_dictation_e2e.cpp AudioFakes.h SpeechFixture.h SpeechFixture.cpp SpeechTestKit.h)
