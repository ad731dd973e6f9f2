# The meeting notes to the recording coordinator and the meeting panel: MeetingWiring and its adapters
target_sources(talvo_core PRIVATE
    wiring/MeetingWiring.h wiring/MeetingWiring.cpp
    wiring/AudioManagerMeetingRecorder.h wiring/AudioManagerMeetingRecorder.cpp
    wiring/MeetingHUDManager.h wiring/MeetingHUDManager.cpp
    wiring/MeetingTailKeeper.h wiring/MeetingTailKeeper.cpp
    wiring/QuitWaitWindow.h wiring/QuitWaitWindow.cpp
    wiring/QuitWait.h wiring/QuitWait.cpp
    wiring/QuitSessionEnd.h
    wiring/QuitLastFiles.h wiring/QuitLastFiles.cpp
    wiring/MeetingNoteSelection.h wiring/MeetingNoteSelection.cpp
    wiring/AllNotesContextSource.h)
