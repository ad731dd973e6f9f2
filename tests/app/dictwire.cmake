# The dictation road as the application assembles it.
talvo_add_test(tst_dictwire LABEL ui SOURCES tst_dictwire.cpp DictationWorld.h)
talvo_add_test(tst_dictwire_e2e LABEL e2e TIMEOUT 240
    SOURCES tst_dictwire_e2e.cpp DictationWorld.h ../dictation/SpeechFixture.h ../dictation/SpeechFixture.cpp)
add_dependencies(tst_dictwire_e2e qt-text-target talvo-recognize)
