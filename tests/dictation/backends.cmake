# Tests of the transcription back ends
talvo_add_test(tst_transcriptcleanup LABEL unit SOURCES tst_transcriptcleanup.cpp)
talvo_add_test(tst_transcriptrouting LABEL unit SOURCES tst_transcriptrouting.cpp RecordingReceivers.h)
