// Writes every isochronous packet a bus carries into a pcapng file, so that any tool can check
// the streams against IEC 61883-6 (the format is documented in sim/README.md).
//
// The file: one section header block (little-endian), one interface description block (link
// type USER0 = 147, time stamps in microseconds) and one enhanced packet block per packet,
// stamped with the simulated uptime of the packet's cycle in microseconds. Each packet's data,
// all big-endian: bytes 0-3 the cycle-timer value of the cycle it was sent in, bytes 4-7 the
// isochronous header quadlet (data length << 16 | tag << 14 | channel << 8 | 0xA << 4 | sy),
// then the data-length bytes of payload as on the wire (CIP header first).
//
// A write that fails after the file was opened ends the capture: nothing more is written,
// error() says why, and the packets already written stay readable up to the failure.
//
// Threads: built and destroyed by the thread that sets up the bus; isoch_packet from the bus's
// per-cycle inline event. Writing a packet allocates nothing (the file is buffered).
#pragma once

#include "platform/firewire/IsochBusHooks.h"
#include "platform/firewire/IsochPacket.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace olbin::sim {

class SimIsochCapture : public firewire::IsochTap {
public:
    static constexpr uint16_t kLinkTypeUser0 = 147;
    // Cycle-timer value and header quadlet in front of each packet's payload.
    static constexpr uint32_t kPrefixBytes = 8;

    // Creates (or truncates) `path` and writes the section and interface blocks;
    // SimCaptureError naming the file when it cannot.
    explicit SimIsochCapture(const std::string& path);
    // Flushes and closes the file.
    ~SimIsochCapture() override;
    SimIsochCapture(const SimIsochCapture&) = delete;
    SimIsochCapture& operator=(const SimIsochCapture&) = delete;

    const std::string& path() const { return path_; }
    uint64_t packets_written() const { return packets_written_; }
    // Empty while the capture is fine.
    const std::string& error() const { return error_; }
    // Pushes what is buffered into the file (for a reader while the bus runs).
    void flush();

    // ^IsochTap
    void isoch_packet(const firewire::IsochCycle& cycle,
                      const firewire::IsochPacketView& packet) override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Enhanced packet block: 28 bytes of fields, the padded data, the trailing length.
    static constexpr size_t kBlockBytes = 28 + kPrefixBytes + firewire::kMaxIsochPayloadBytes + 4;

    void write(const uint8_t* bytes, size_t length);
    void fail(const std::string& why);

    std::string path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::array<uint8_t, kBlockBytes> block_{};
    uint64_t packets_written_ = 0;
    std::string error_;
};

} // namespace olbin::sim
