# Text insertion and selection capture
target_sources(talvo_core PRIVATE
    InsertionCallbacks.h
    InsertionLog.h InsertionLog.cpp
    ClipboardTextInsertion.h ClipboardTextInsertion.cpp
    PersonsClipboard.h PersonsClipboard.cpp
    UntypedPhrase.h
    PrimarySelectionGuard.h PrimarySelectionGuard.cpp
    DirectTextInsertion.h DirectTextInsertion.cpp
    AccessibilityTextInsertion.h AccessibilityTextInsertion.cpp
    AccessibilityTextInsertionSearch.cpp
    TextInsertionService.h TextInsertionService.cpp)

# Capture of the text selected in another application
target_sources(talvo_core PRIVATE TextSelectionService.h TextSelectionService.cpp)
