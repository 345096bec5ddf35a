/*
 * Turns Core Foundation and IOKit calls into owners that throw from the constructor on failure, so
 * a constructed one holds an object and its destructor needs no null test.
 */
#include "pal/platform_wrappers.h"

#include "pal/exceptions.h"

namespace pelm::vorl {

CFNumber::CFNumber(uint64_t value) {
    // CFNumber has no unsigned 64-bit type, so the bits are kept and read as signed:
    // 0xFFFFFFFFFFFFFFFF is stored as -1.
    const int64_t as_signed = int64_t(value);
    m_number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &as_signed);
    if (m_number == nullptr)
        PELM_THROW(xptn_internal, "::CFNumberCreate(kCFAllocatorDefault,kCFNumberSInt64Type,&v)");
}

CFNumber::~CFNumber() { CFRelease(m_number); }

PlugInInterface::PlugInInterface(CFUUIDRef plugin_type, CFMutableDictionaryRef matching) {
    // This call takes over one reference to matching even when nothing matches, so no CFRelease
    // follows.
    const io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
    if (service == IO_OBJECT_NULL)
        PELM_THROW(xptn_internal, "::IOServiceGetMatchingService(kIOMasterPortDefault,matching)");
    int32_t score = 0;
    const kern_return_t made = IOCreatePlugInInterfaceForService(
        service, plugin_type, kIOCFPlugInInterfaceID, &m_interface, &score);
    // The plug-in keeps its own reference to the service.
    IOObjectRelease(service);
    // Tested after the service is released, so that a throw here does not leak it.
    if (made != kIOReturnSuccess || m_interface == nullptr)
        PELM_THROW(xptn_internal, "::IOCreatePlugInInterfaceForService(service,plugin,"
                                  "kIOCFPlugInInterfaceID,&m_interface,&score)");
}

PlugInInterface::~PlugInInterface() { IODestroyPlugInInterface(m_interface); }

IOFireWireDeviceInterface* PlugInInterface::device_interface() const {
    void* device = nullptr;
    // QueryInterface adds a reference for the caller, so the result can outlive this plug-in
    // owner.
    if (m_interface->QueryInterface(kIOFireWireDeviceInterfaceID_v9, &device) != S_OK ||
        device == nullptr)
        PELM_THROW(xptn_internal,
                   "(*m_interface)->QueryInterface(kIOFireWireDeviceInterfaceID_v9,&device)");
    return static_cast<IOFireWireDeviceInterface*>(device);
}

} // namespace pelm::vorl
