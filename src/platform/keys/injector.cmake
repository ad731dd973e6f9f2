# Synthetic keys (XTest): target_sources(talvo_platform PRIVATE ...)
