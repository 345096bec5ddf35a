/*
 * Streams samples to disk behind a provisional header, then rewrites that header once the length
 * is known. The open file handle doubles as the state: fail() keeps the first error and drops the
 * handle, after which write() does nothing and finish() only reports. The constructor turns its
 * own failures into exceptions, while later ones stay stored until asked for.
 */
#include "sim/audio/SimWavWriter.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace olbin::sim {

namespace {

void put16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

// The 44-byte header of a file with `data_bytes` of samples.
std::array<uint8_t, SimWavWriter::kHeaderBytes> header(uint32_t channels, uint32_t rate,
                                                       uint32_t data_bytes) {
    std::array<uint8_t, SimWavWriter::kHeaderBytes> h{};
    const uint32_t block_align = channels * SimWavWriter::kBytesPerSample;
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes together: 600 data bytes give
    // 44 - 8 + 600 = 636.
    put32(&h[4], SimWavWriter::kHeaderBytes - 8 + data_bytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16);
    put16(&h[20], 1); // PCM
    put16(&h[22], channels);
    put32(&h[24], rate);
    put32(&h[28], rate * block_align);
    put16(&h[32], block_align);
    put16(&h[34], SimWavWriter::kBytesPerSample * 8);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}

} // namespace

SimWavWriter::SimWavWriter(const std::string& path, uint32_t channels, uint32_t rate_hz)
    : path_(path), channels_(channels) {
    if (channels == 0 || channels > 0xFFFF || rate_hz == 0) {
        throw SimWavError("cannot record into " + path + ": " + std::to_string(channels) +
                          " channels at " + std::to_string(rate_hz) + " Hz");
    }
    rate_ = rate_hz;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        throw SimWavError("cannot create the recording " + path + ": " + std::strerror(errno));
    }
    const auto h = header(channels_, rate_, 0);
    put(h.data(), h.size());
    // Flushing hands the header to the system now, so a write failure can surface in the
    // constructor instead of at some later batch.
    if (file_ && std::fflush(file_.get()) != 0) {
        fail(std::string("write failed: ") + std::strerror(errno));
    }
    if (!error_.empty()) {
        throw SimWavError(error_);
    }
}

SimWavWriter::~SimWavWriter() {
    finish();
}

void SimWavWriter::fail(const std::string& why) {
    if (error_.empty()) {
        error_ = "recording " + path_ + ": " + why;
    }
    file_.reset();
}

void SimWavWriter::put(const uint8_t* bytes, size_t length) {
    if (file_ && std::fwrite(bytes, 1, length, file_.get()) != length) {
        fail(std::string("write failed: ") + std::strerror(errno));
    }
}

void SimWavWriter::write(std::span<const int32_t> samples) {
    if (!file_) {
        return;
    }
    const uint64_t frames = samples.size() / channels_;
    const uint64_t frame_bytes = uint64_t{channels_} * kBytesPerSample;
    // Checked before the batch is converted or written, so it is refused whole and none of its
    // frames are counted.
    if ((frames_ + frames) * frame_bytes > kMaxDataBytes) {
        fail("longer than a WAV file can hold");
        return;
    }
    bytes_.resize(frames * frame_bytes);
    for (size_t i = 0; i < frames * channels_; ++i) {
        // The unsigned copy holds the two's complement bits, low byte first in the file: -2 is
        // 0xFFFFFFFE and is stored as FE FF FF.
        const uint32_t s = static_cast<uint32_t>(samples[i]);
        bytes_[3 * i] = uint8_t(s);
        bytes_[3 * i + 1] = uint8_t(s >> 8);
        bytes_[3 * i + 2] = uint8_t(s >> 16);
    }
    put(bytes_.data(), bytes_.size());
    // put() drops the file on a short write, so frames_ grows only for batches it accepted.
    if (file_) {
        frames_ += frames;
    }
}

std::string SimWavWriter::finish() {
    if (finished_) {
        return error_;
    }
    // Set before the work, so the destructor's call after an explicit finish() just returns the
    // stored error.
    finished_ = true;
    if (!file_) {
        return error_;
    }
    const auto h = header(channels_, rate_, uint32_t(frames_ * channels_ * kBytesPerSample));
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) {
        fail(std::string("seek failed: ") + std::strerror(errno));
        return error_;
    }
    put(h.data(), h.size());
    // Ownership is released first because fclose ends the stream even when it fails, and a handle
    // still owned would be closed twice. Buffered data goes out here, so a full disk may only show
    // now.
    if (file_ && std::fclose(file_.release()) != 0) {
        fail(std::string("close failed: ") + std::strerror(errno));
    }
    return error_;
}

} // namespace olbin::sim
