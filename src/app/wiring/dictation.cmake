# The dictation road: DictationWiring and its adapters
target_sources(talvo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DictationWiring.h ${CMAKE_CURRENT_LIST_DIR}/DictationWiring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DictationQuitWait.h ${CMAKE_CURRENT_LIST_DIR}/DictationQuitWait.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeptDictationAudio.h ${CMAKE_CURRENT_LIST_DIR}/KeptDictationAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeptWordsFile.h ${CMAKE_CURRENT_LIST_DIR}/KeptWordsFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AuthenticationSignInState.h ${CMAKE_CURRENT_LIST_DIR}/AuthenticationSignInState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioManagerRecordingState.h ${CMAKE_CURRENT_LIST_DIR}/AudioManagerRecordingState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HUDRecordingPanel.h ${CMAKE_CURRENT_LIST_DIR}/HUDRecordingPanel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TranscriptionSegmentTranscriber.h ${CMAKE_CURRENT_LIST_DIR}/TranscriptionSegmentTranscriber.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResultHandlerTranscriptRouter.h ${CMAKE_CURRENT_LIST_DIR}/ResultHandlerTranscriptRouter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InsertionServiceSession.h ${CMAKE_CURRENT_LIST_DIR}/InsertionServiceSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechModel.h ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechModel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReporterProblemState.h ${CMAKE_CURRENT_LIST_DIR}/ReporterProblemState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AudioManagerRecordingCoordinator.h ${CMAKE_CURRENT_LIST_DIR}/AudioManagerRecordingCoordinator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSelectedTextCapture.h ${CMAKE_CURRENT_LIST_DIR}/WorkspaceSelectedTextCapture.cpp)
