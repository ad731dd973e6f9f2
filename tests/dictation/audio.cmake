# Tests of audio capture, segmentation and the recording coordinator
