# Text insertion and selection capture: target_sources(talvo_core PRIVATE ...)
