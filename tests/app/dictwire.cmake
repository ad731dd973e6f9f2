# The dictation road as the application assembles it.
talvo_add_test(tst_dictwire LABEL ui SOURCES tst_dictwire.cpp DictationWorld.h)
# The recordings of dictated phrases kept for a later start, turned into text there.
talvo_add_test(tst_keptdictation LABEL unit SOURCES tst_keptdictation.cpp ../dictation/BackendFixture.h LIBS talvo_fake_stt)
add_dependencies(tst_keptdictation fake-cli)
