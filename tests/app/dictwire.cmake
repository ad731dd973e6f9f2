# The dictation road as the application assembles it.
talvo_add_test(tst_dictwire LABEL ui SOURCES tst_dictwire.cpp DictationWorld.h)
