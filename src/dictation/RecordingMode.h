#pragma once

// clang-format off
enum class RecordingMode { transcriptionOnly, meetingTranscription };
// clang-format on
