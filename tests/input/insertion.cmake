# Tests of text insertion and selection capture
