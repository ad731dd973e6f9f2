# Tests of the transcription back ends
talvo_add_test(tst_transcriptcleanup LABEL unit SOURCES tst_transcriptcleanup.cpp)
talvo_add_test(tst_transcriptrouting LABEL unit SOURCES tst_transcriptrouting.cpp RecordingReceivers.h)
talvo_add_test(tst_whispermanager LABEL unit SOURCES tst_whispermanager.cpp BackendFixture.h)
talvo_add_test(tst_dictationproblems LABEL unit SOURCES tst_dictationproblems.cpp BackendFixture.h)
add_dependencies(tst_whispermanager fake-cli)
talvo_add_test(tst_transcriptionqueue LABEL unit SOURCES tst_transcriptionqueue.cpp BackendFixture.h RecordingReceivers.h
    LIBS talvo_fake_stt)
add_dependencies(tst_transcriptionqueue fake-cli)
talvo_add_test(tst_talvorecognize LABEL unit SOURCES tst_talvorecognize.cpp BackendFixture.h)
add_dependencies(tst_talvorecognize talvo-recognize)
