# Hotkeys: target_sources(talvo_core PRIVATE ...)
