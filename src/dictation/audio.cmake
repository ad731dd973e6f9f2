# Audio capture, segmentation and the recording coordinator: target_sources(talvo_core PRIVATE ...)
