// One register transfer's hold on a FireWire device: the device interface is opened when the
// fwlib is made and closed when it goes (also on failure), and bytes move in blocks of at most
// 512, each one Read or Write at {node 0, 0xFFFF, 0xE0000000 | offset}, not tied to a bus
// generation.
//
// Opening retries every 1 ms while another client holds the device open, for at most
// kExclusiveRetryMs; then, or on any other failure, it throws xptn_device_access. A block that
// fails or moves fewer bytes than asked throws xptn_device_timeout and ends the transfer.
//
// Thread use: the caller's, under base_lock (the device's register transfers take it).
#pragma once

#include "pal/fw_library.h"

#include <cstdint>

namespace pelm::vorl {

class fwlib {
public:
    static constexpr uint32_t kBlockBytes = 512;
    static constexpr uint32_t kExclusiveRetryMs = 2000;

    explicit fwlib(fw_interface& device);
    ~fwlib();
    fwlib(const fwlib&) = delete;
    fwlib& operator=(const fwlib&) = delete;

    // `bytes` bytes at register offset `offset`, in blocks; the bytes as they travel.
    void read(uint32_t offset, void* buffer, uint32_t bytes);
    void write(uint32_t offset, const void* buffer, uint32_t bytes);

private:
    fw_interface& m_device;
};

} // namespace pelm::vorl
