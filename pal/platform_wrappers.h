// Scoped owners of the platform objects the device object makes while it binds to its FireWire
// device: a Core Foundation number and a FireWire plug-in interface. Each releases its object
// when it goes; a platform call that fails throws xptn_internal with that call as its condition.
//
// Thread use: the caller's; each owner belongs to one thread.
#pragma once

#include "platform/user/FireWireLib.h"

#include <cstdint>

namespace pelm::vorl {

// A number of the signed 64-bit type holding an unsigned 64-bit value (a GUID).
class CFNumber {
public:
    explicit CFNumber(uint64_t value);
    ~CFNumber();
    CFNumber(const CFNumber&) = delete;
    CFNumber& operator=(const CFNumber&) = delete;

    CFNumberRef get() const { return m_number; }

private:
    CFNumberRef m_number;
};

// The FireWire library's plug-in interface for the first service a matching dictionary finds
// (the dictionary is consumed).
class PlugInInterface {
public:
    PlugInInterface(CFUUIDRef plugin_type, CFMutableDictionaryRef matching);
    ~PlugInInterface();
    PlugInInterface(const PlugInInterface&) = delete;
    PlugInInterface& operator=(const PlugInInterface&) = delete;

    // The device interface of version 9; the caller releases it.
    IOFireWireDeviceInterface* device_interface() const;

private:
    IOCFPlugInInterface* m_interface = nullptr;
};

} // namespace pelm::vorl
