# Transcription back ends: target_sources(talvo_core PRIVATE ...)
