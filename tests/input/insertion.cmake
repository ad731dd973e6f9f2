# Tests of text insertion and selection capture
talvo_add_test(tst_textinsertion LABEL unit SOURCES tst_textinsertion.cpp InsertionFakes.h InsertionTestEnvironment.h)
