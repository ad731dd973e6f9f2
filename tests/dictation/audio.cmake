# Tests of audio capture, segmentation and the recording coordinator
talvo_add_test(tst_audiomanager LABEL unit SOURCES tst_audiomanager.cpp AudioFakes.h)
