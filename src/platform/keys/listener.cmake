# Global key listener (XInput2): target_sources(talvo_platform PRIVATE ...)
