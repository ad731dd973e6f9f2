/*
 * Cuts the recording into short frames, measures the loudness of each, then searches from both
 * ends for the outermost loud frames and widens that range by a margin. Pauses between those two
 * frames stay in the span. The threshold depends on the loudest frame, so all loudness values are
 * computed before the search.
 */
#include "SpeechSpan.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Frame loudness as root mean square. Microphone hiss sits well under the floor; speech is far above it.
constexpr double kLoudnessFloor = 80.0;
// Frames quieter than this share of the loudest frame count as pauses.
constexpr double kShareOfLoudest = 0.05;
constexpr double kFrameSeconds = 0.02;
constexpr double kMarginSeconds = 0.3;

} // namespace

SpeechSpan findSpeechSpan(std::span<const int16_t> samples, int sampleRate)
{
    const std::size_t frame = std::max<std::size_t>(1, std::size_t(sampleRate * kFrameSeconds));
    // Rounds up so a short tail gets its own frame: 700 samples at 16 kHz make frames of 320, 320
    // and 60.
    const std::size_t frames = (samples.size() + frame - 1) / frame;
    std::vector<double> loudness(frames, 0.0);
    double loudest = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t from = f * frame;
        const std::size_t to = std::min(samples.size(), from + frame);
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i)
            sum += double(samples[i]) * double(samples[i]);
        loudness[f] = std::sqrt(sum / double(to - from));
        loudest = std::max(loudest, loudness[f]);
    }
    const double threshold = std::max(kLoudnessFloor, loudest * kShareOfLoudest);
    const auto isLoud = [threshold](double value) {
        return value >= threshold;
    };
    const auto first = std::find_if(loudness.begin(), loudness.end(), isLoud);
    if (first == loudness.end())
        return {};
    const auto last = std::find_if(loudness.rbegin(), loudness.rend(), isLoud);

    const std::size_t margin = std::size_t(sampleRate * kMarginSeconds);
    const std::size_t firstSample = std::size_t(first - loudness.begin()) * frame;
    // The reverse distance is the last loud frame's index plus one, which makes this an exclusive
    // end: frame 9 gives 10 * 320 = 3200.
    const std::size_t lastSample = std::min(samples.size(), (std::size_t(loudness.rend() - last)) * frame);
    return {firstSample > margin ? firstSample - margin : 0, std::min(samples.size(), lastSample + margin)};
}
