target_sources(talvo_core PRIVATE ToggleRow.h ToggleRow.cpp)
