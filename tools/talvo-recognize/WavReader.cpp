/*
 * Loads the whole file into memory and walks its chunks in order, keeping the fields of the format
 * chunk until a data chunk turns up. The first data chunk ends the walk with either samples or an
 * error, so chunks after it are not looked at. Failures come back as a message in the unexpected
 * value.
 */
#include "WavReader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t le32(const unsigned char* p)
{
    // The casts come before the shifts because a byte promotes to signed int, where 0xFF << 24
    // would not fit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

std::expected<std::vector<int16_t>, std::string> readWav16k(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(std::string("cannot open the file: ") + std::strerror(errno));
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::unexpected(std::string("not a WAV file"));

    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + at;
        const uint32_t size = le32(chunk + 4);
        const size_t body = at + 8;
        const size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The last field read ends 16 bytes into the body, so the declared size and the bytes
            // left must both reach that far.
            if (size < 16 || available < 16)
                return std::unexpected(std::string("damaged format chunk"));
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return std::unexpected(std::string("no format chunk before the samples"));
            if (format != 1 || bits != 16)
                return std::unexpected(std::string("samples must be 16-bit PCM"));
            if (rate != 16000)
                return std::unexpected("audio must be 16 kHz (it is " + std::to_string(rate) + " Hz)");
            if (channels == 0)
                return std::unexpected(std::string("no channels"));
            // A recorder stopped hard may leave the size unpatched: take what the file holds.
            const size_t length = (size == 0 || size > available) ? available : size;
            // Integer division drops an incomplete last frame: 10 bytes of stereo give 2 frames.
            const size_t frames = length / (2u * channels);
            std::vector<int16_t> samples(frames);
            for (size_t frame = 0; frame < frames; ++frame) {
                int sum = 0;
                for (size_t channel = 0; channel < channels; ++channel)
                    sum += int16_t(le16(bytes.data() + body + 2 * (frame * channels + channel)));
                // The average of 16-bit values fits 16 bits again; the division truncates toward
                // zero, so -3 and 0 give -1.
                samples[frame] = int16_t(sum / int(channels));
            }
            return samples;
        }
        // Chunks are padded to an even length and the size leaves the pad byte out: a size of 5
        // moves on by 6.
        at = body + size + (size & 1u);
    }
    return std::unexpected(std::string("no samples in the file"));
}
