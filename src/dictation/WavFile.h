#pragma once

#include <QString>

#include <optional>

// Reads what the transcription needs to know about a recorded WAV file without loading its samples.
class WavFile
{
public:
    // Length of the audio in seconds; none when the file is not a PCM WAV file.
    static std::optional<double> durationSeconds(const QString& path);
};
