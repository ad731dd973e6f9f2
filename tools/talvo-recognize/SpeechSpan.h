#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The part of a recording that holds sound: from a little before the first loud frame to a little after the
// last one. Long stretches of silence before a phrase throw the decoder's running normalisation off, so only
// this part is decoded. An empty span means the recording is silent.
struct SpeechSpan
{
    std::size_t begin = 0;
    std::size_t end = 0;

    bool empty() const { return end <= begin; }
};

SpeechSpan findSpeechSpan(std::span<const int16_t> samples, int sampleRate = 16000);
