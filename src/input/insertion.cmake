# Text insertion and selection capture
target_sources(talvo_core PRIVATE
    InsertionCallbacks.h
    InsertionLog.h InsertionLog.cpp
    ClipboardTextInsertion.h ClipboardTextInsertion.cpp
    DirectTextInsertion.h DirectTextInsertion.cpp
    AccessibilityTextInsertion.h AccessibilityTextInsertion.cpp
    AccessibilityTextInsertionSearch.cpp
    TextInsertionService.h TextInsertionService.cpp)

# Stand-ins for the dictation subsystem's transcript formatter and repetition handler; removed when those land.
target_sources(talvo_core PRIVATE
    TextFormatterStandIn.h TextFormatterStandIn.cpp
    RepetitionHandlerStandIn.h RepetitionHandlerStandIn.cpp)

# Capture of the text selected in another application
target_sources(talvo_core PRIVATE TextSelectionService.h TextSelectionService.cpp)
