// A 24-bit PCM WAV file written as frames arrive: RIFF/WAVE with a 16-byte "fmt " chunk (format
// 1, the channel count, the rate, 3 bytes a sample) and one "data" chunk of little-endian 24-bit
// samples, frames interleaved. The chunk sizes are written at the start as for an empty file
// and set when the file is finished, so a file cut short by a crash still has a header readers
// recognise.
//
// Errors: creating the file throws SimWavError naming it and the system's reason; a later
// write error stops the writing and is kept in error(); finish() reports it too. Not
// thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace olbin::sim {

class SimWavError : public std::runtime_error {
public:
    explicit SimWavError(const std::string& message) : std::runtime_error(message) {}
};

class SimWavWriter {
public:
    static constexpr uint32_t kHeaderBytes = 44;
    static constexpr uint32_t kBytesPerSample = 3;
    // The data chunk's size must fit its 32-bit field.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

    // `channels` 1-65535, `rate_hz` not 0 (SimWavError otherwise).
    SimWavWriter(const std::string& path, uint32_t channels, uint32_t rate_hz);
    // Finishes the file when finish() was not called.
    ~SimWavWriter();
    SimWavWriter(const SimWavWriter&) = delete;
    SimWavWriter& operator=(const SimWavWriter&) = delete;

    // Appends whole frames of signed 24-bit samples (in int32_t; higher bits are dropped).
    // A partial frame at the end is not written. Frames past the largest data chunk a WAV can
    // hold are refused with an error.
    void write(std::span<const int32_t> samples);
    // Sets the chunk sizes and closes the file. Returns the first error (naming the file), or
    // empty when every frame was written.
    std::string finish();

    uint32_t channels() const { return channels_; }
    uint64_t frames() const { return frames_; }
    const std::string& error() const { return error_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void put(const uint8_t* bytes, size_t length);
    void fail(const std::string& why);

    std::string path_;
    uint32_t channels_;
    uint32_t rate_ = 0;
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t frames_ = 0;
    bool finished_ = false;
    std::string error_;
    std::vector<uint8_t> bytes_;
};

} // namespace olbin::sim
