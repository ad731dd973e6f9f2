/*
 * Tells meeting transcription from transcription alone; SpeechRecognizer's silence threshold is
 * 1.5 seconds for either.
 */
#pragma once

enum class RecordingMode { transcriptionOnly, meetingTranscription };
