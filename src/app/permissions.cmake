# Permission checks: target_sources(talvo_core PRIVATE ...)
