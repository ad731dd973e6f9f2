# Transcription back ends: the speech model and its recogniser runs, the speech-to-text upload, the segment
# queue and transcript routing.
target_sources(talvo_core PRIVATE RecordingMode.h RecordingOrigin.h)
target_sources(talvo_core PRIVATE
    TranscriptInserter.h MeetingTranscriptReceiver.h SpeakingSpeedRecorder.h
    TranscriptionResultHandler.h TranscriptionResultHandler.cpp
)
target_sources(talvo_core PRIVATE
    TranscriptionUtils.h TranscriptionUtils.cpp
    WavFile.h WavFile.cpp
    SpeechToTextUploader.h SpeechToTextUploader.cpp
    RecognitionLanguages.h RecognitionLanguages.cpp
    RecognizerLocator.h RecognizerLocator.cpp
    SpeechReadiness.h SpeechReadiness.cpp
    DictationProblem.h DictationProblem.cpp
    RecordingGate.h
    DictationProblemReporter.h DictationProblemReporter.cpp
    RecognizerProcess.h RecognizerProcess.cpp
    WhisperModelInfo.h
    WhisperError.h WhisperError.cpp
    WhisperManager.h WhisperManager.cpp
)
target_sources(talvo_core PRIVATE
    AudioTranscriptionService.h AudioTranscriptionService.cpp
    AudioProcessingQueueService.h AudioProcessingQueueService.cpp
)
