# The dictation road: DictationWiring and its adapters
target_sources(talvo_core PRIVATE
    wiring/DictationWiring.h wiring/DictationWiring.cpp
    wiring/AuthenticationSignInState.h wiring/AuthenticationSignInState.cpp
    wiring/AudioManagerRecordingState.h wiring/AudioManagerRecordingState.cpp
    wiring/HUDRecordingPanel.h wiring/HUDRecordingPanel.cpp
    wiring/TranscriptionSegmentTranscriber.h wiring/TranscriptionSegmentTranscriber.cpp
    wiring/ResultHandlerTranscriptRouter.h wiring/ResultHandlerTranscriptRouter.cpp
    wiring/InsertionServiceSession.h wiring/InsertionServiceSession.cpp
    wiring/WhisperSpeechModel.h wiring/WhisperSpeechModel.cpp
    wiring/AudioManagerRecordingCoordinator.h wiring/AudioManagerRecordingCoordinator.cpp
    wiring/WorkspaceSelectedTextCapture.h wiring/WorkspaceSelectedTextCapture.cpp)
