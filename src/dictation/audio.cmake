# Audio capture, segmentation and the recording coordinator.
target_sources(talvo_core PRIVATE
    RecordingMode.h
    RecordingOrigin.h
    SignInState.h
    RecordingPanel.h
    TranscriptRouter.h
    SegmentTranscriber.h
    TextInsertionSession.h
    LocalSpeechModel.h
    AudioEngineService.h AudioEngineService.cpp
    AudioRecoveryService.h AudioRecoveryService.cpp
    AudioHealthService.h AudioHealthService.cpp
    AudioCleanupService.h AudioCleanupService.cpp
    AudioSessionService.h AudioSessionService.cpp
    AudioNotificationService.h AudioNotificationService.cpp
    SpeechRecognizer.h SpeechRecognizer.cpp
    AudioSpeechDetectionService.h AudioSpeechDetectionService.cpp
    AudioRecordingService.h AudioRecordingService.cpp
    AudioSegmentationService.h AudioSegmentationService.cpp
    AudioError.h AudioError.cpp
    AudioManager.h AudioManager.cpp)
