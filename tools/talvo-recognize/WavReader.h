#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Reads a RIFF/WAVE file of 16-bit PCM samples at 16 kHz; several channels are mixed down to one.
std::expected<std::vector<int16_t>, std::string> readWav16k(const std::string& path);
