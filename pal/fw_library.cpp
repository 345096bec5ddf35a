/*
 * Wraps the platform's FireWire device interface and decides which library hands such wrappers
 * out. current_fw_library answers the library in s_installed, or the platform's own when that is
 * null. The platform's device_interface turns a GUID into a matching dictionary, that into a
 * plug-in, and that into a wrapper which owns its device interface.
 */
#include "pal/fw_library.h"

#include "pal/platform_wrappers.h"

#include <atomic>

namespace pelm::vorl {

namespace {

// The platform's device interface; released when the device object lets it go.
class platform_fw_interface final : public fw_interface {
public:
    explicit platform_fw_interface(IOFireWireDeviceInterface* device) : m_device(device) {}
    ~platform_fw_interface() override { m_device->Release(); }

    IOReturn Open() override { return m_device->Open(); }
    void Close() override { m_device->Close(); }
    IOReturn Read(const FWAddress& address, void* buffer, uint32_t* size, bool fail_on_reset,
                  uint32_t generation) override {
        return m_device->Read(m_device->GetDevice(), &address, buffer, size, fail_on_reset,
                              generation);
    }
    IOReturn Write(const FWAddress& address, const void* buffer, uint32_t* size,
                   bool fail_on_reset, uint32_t generation) override {
        return m_device->Write(m_device->GetDevice(), &address, buffer, size, fail_on_reset,
                               generation);
    }

private:
    IOFireWireDeviceInterface* m_device;
};

class platform_fw_library final : public fw_library {
public:
    std::unique_ptr<fw_interface> device_interface(uint64_t guid) override {
        CFMutableDictionaryRef matching = IOServiceMatching("IOFireWireDevice");
        {
            // The dictionary retains the number, so this owner can release its reference before
            // the lookup.
            const CFNumber number(guid);
            CFDictionarySetValue(matching, CFSTR("GUID"), number.get());
        }
        // plug_in is destroyed on return; the device interface holds a reference of its own,
        // released by the wrapper's destructor.
        const PlugInInterface plug_in(kIOFireWireLibTypeID, matching);
        return std::make_unique<platform_fw_interface>(plug_in.device_interface());
    }
};

platform_fw_library s_platform_library;
std::atomic<fw_library*> s_installed{nullptr};

} // namespace

fw_library* set_fw_library(fw_library* library) {
    // The exchange publishes the library's construction to the acquire load in current_fw_library.
    return s_installed.exchange(library, std::memory_order_acq_rel);
}

fw_library& current_fw_library() {
    fw_library* installed = s_installed.load(std::memory_order_acquire);
    return installed ? *installed : s_platform_library;
}

} // namespace pelm::vorl
