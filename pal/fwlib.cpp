/*
 * Holds a FireWire device open for the life of one object and moves register bytes through it. The
 * constructor gets the device or throws, read and write split a transfer into consecutive blocks,
 * and the destructor closes. A failed or short block is traced first and then thrown, so the
 * blocks after it are not attempted.
 */
#include "pal/fwlib.h"

#include "pal/qlm_trace.h"
#include "pal/exceptions.h"
#include "pal/utilities.h"
#include "shared/vorl_register_map.h"

#include <algorithm>

namespace pelm::vorl {

namespace {

FWAddress address_of(uint32_t offset) {
    // The OR acts as an addition only while offset shares no bits with the base: 0x200 gives
    // 0xE0000200.
    return FWAddress(vorl_regs::kDeviceSpaceHi, vorl_regs::kDeviceSpaceLo | offset, 0);
}

} // namespace

fwlib::fwlib(fw_interface& device) : m_device(device) {
    const uint32_t start = time_ms();
    for (;;) {
        // A throw from this constructor skips the destructor, so Close is called only after an
        // Open that succeeded.
        const IOReturn err = m_device.Open();
        if (err == kIOReturnSuccess)
            return;
        if (err != kIOReturnExclusiveAccess)
            PELM_THROW(xptn_device_access, "err");
        // Another client holds the device; it lets go within a transfer or two, or never.
        if (time_ms() - start >= kExclusiveRetryMs)
            PELM_THROW(xptn_device_access, "time_ms() - start >= kExclusiveRetryMs");
        sleep_ms(1);
    }
}

fwlib::~fwlib() { m_device.Close(); }

void fwlib::read(uint32_t offset, void* buffer, uint32_t bytes) {
    // An oversized transfer is traced but still carried out by the loop below.
    if (bytes > kBlockBytes)
        trace_std(0x10200, 0x7D2099, offset, uintptr_t(buffer), bytes, 0);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t done = 0; done < bytes;) {
        // 1300 bytes go as 512, 512 and 276; zero bytes make no call at all.
        const uint32_t bytesToRead = std::min(bytes - done, kBlockBytes);
        uint32_t bytesRead = bytesToRead;
        const IOReturn err =
            m_device.Read(address_of(offset + done), out + done, &bytesRead, false, 0);
        if (err != kIOReturnSuccess || bytesRead != bytesToRead)
            trace_std(0x10040, 0x7D20A6, uint32_t(err), offset + done, uintptr_t(out + done),
                      bytesRead);
        if (err != kIOReturnSuccess)
            PELM_THROW(xptn_device_timeout, "err");
        if (bytesRead != bytesToRead)
            PELM_THROW(xptn_device_timeout, "(bytesRead != bytesToRead)");
        done += bytesToRead;
    }
}

void fwlib::write(uint32_t offset, const void* buffer, uint32_t bytes) {
    if (bytes > kBlockBytes)
        trace_std(0x10200, 0x7D20BA, offset, uintptr_t(buffer), bytes, 0);
    const auto* in = static_cast<const uint8_t*>(buffer);
    // There is no rollback: when the second block of a 1300-byte write fails, the first 512 bytes
    // have already been sent.
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t bytesToWrite = std::min(bytes - done, kBlockBytes);
        uint32_t bytesWritten = bytesToWrite;
        const IOReturn err =
            m_device.Write(address_of(offset + done), in + done, &bytesWritten, false, 0);
        if (err != kIOReturnSuccess || bytesWritten != bytesToWrite)
            trace_std(0x10040, 0x7D20C7, uint32_t(err), offset + done, uintptr_t(in + done),
                      bytesWritten);
        if (err != kIOReturnSuccess)
            PELM_THROW(xptn_device_timeout, "err");
        if (bytesWritten != bytesToWrite)
            PELM_THROW(xptn_device_timeout, "(bytesWritten != bytesToWrite)");
        done += bytesToWrite;
    }
}

} // namespace pelm::vorl
