// A strict reader of the PCM WAV files the simulated computer records, for tests: RIFF/WAVE,
// a "fmt " chunk, and a "data" chunk whose size the file holds exactly.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace olbin::sim::test {

struct WavFile {
    std::string error; // empty when the file is well-formed
    uint32_t format = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    std::vector<int32_t> samples; // interleaved, sign-extended
    uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

inline WavFile read_wav(const std::string& path) {
    WavFile wav;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto tag = [&](size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); };
    if (b.size() < 44 || tag(0) != "RIFF" || tag(8) != "WAVE" || tag(12) != "fmt " ||
        u32(16) != 16 || tag(36) != "data") {
        wav.error = "not a 44-byte-header PCM WAV";
        return wav;
    }
    if (u32(4) != b.size() - 8 || u32(40) != b.size() - 44) {
        wav.error = "chunk sizes do not match the file";
        return wav;
    }
    wav.format = u16(20);
    wav.channels = u16(22);
    wav.rate = u32(24);
    wav.bits = u16(34);
    const uint32_t bytes = wav.bits / 8;
    if (wav.channels == 0 || bytes != 3 || u16(32) != wav.channels * bytes ||
        u32(28) != wav.rate * wav.channels * bytes || (b.size() - 44) % (wav.channels * bytes)) {
        wav.error = "inconsistent format chunk";
        return wav;
    }
    for (size_t at = 44; at + 3 <= b.size(); at += 3) {
        const uint32_t v = uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16;
        wav.samples.push_back(static_cast<int32_t>(v << 8) >> 8);
    }
    return wav;
}

} // namespace olbin::sim::test
