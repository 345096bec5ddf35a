// The one way failures travel in the device access layer: pelm::exception::base and the xptn_*
// family below it. Every exception carries where it was raised (file relative to the repository,
// line, the compiler's full signature of the throwing function and the failed condition), the
// fixed description of its class and its class chain ("class->parent"). Windows show or log
// m_description; nothing reads what().
//
// Raise them with PELM_THROW (class, "condition"), which fills every member from the throw site,
// or PELM_THROW_WRAPPED (class) where no condition applies (a foreign exception caught).
//
// Thread use: plain values; any thread. The trace filter is set before the model starts and only
// read afterwards, so it takes no lock.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace pelm::exception {

class base : public virtual std::exception {
public:
    base() = default;
    base(std::string file, int32_t line, std::string function, std::string description,
         std::string chain);
    base(const base&) = default;
    base& operator=(const base&) = default;
    ~base() override = default;

    std::string m_file;
    std::string m_chain;
    std::string m_function;
    std::string m_description;
    int32_t m_line = 0;
};

} // namespace pelm::exception

namespace pelm::vorl {

// Replaces the trace filter with the chain texts of `chains` up to the first empty one. A new
// exception whose chain (or "*") is listed writes its description, chain, function and file to
// standard error. The filter starts empty.
void set_trace_filter(const std::vector<std::string>& chains);

// The fixed texts of each class; the throw site passes them to the constructor.
template <class X>
struct xptn_texts;

#define PELM_DECLARE_XPTN(name, parent, description_text, chain_text)                             \
    class name : public parent {                                                                   \
    public:                                                                                        \
        name() = default;                                                                          \
        name(std::string file, int32_t line, std::string function, std::string description,        \
             std::string chain)                                                                    \
            : parent(std::move(file), line, std::move(function), std::move(description),          \
                     std::move(chain)) {}                                                          \
    };                                                                                             \
    template <>                                                                                    \
    struct xptn_texts<name> {                                                                      \
        static constexpr const char* description = description_text;                              \
        static constexpr const char* chain = chain_text;                                           \
    };

using exception_base = pelm::exception::base;

PELM_DECLARE_XPTN(xptn_internal, exception_base, "Internal I/O platform abstraction layer error",
                  "xptn_internal->pelm::exception::base")
PELM_DECLARE_XPTN(xptn_driver, xptn_internal, "Driver not installed", "xptn_driver->xptn_internal")
PELM_DECLARE_XPTN(xptn_driver_version, xptn_driver, "Driver version mismatch",
                  "xptn_driver_version->xptn_driver")
// Never raised itself: the common parent of the device failures.
PELM_DECLARE_XPTN(xptn_driver_access, xptn_driver, "", "")
PELM_DECLARE_XPTN(xptn_device, xptn_driver_access, "", "")
PELM_DECLARE_XPTN(xptn_device_timeout, xptn_device, "Device operation timeout",
                  "xptn_device_timeout->xptn_device")
PELM_DECLARE_XPTN(xptn_device_access, xptn_device, "Device access failed",
                  "xptn_device_access->xptn_device")
PELM_DECLARE_XPTN(xptn_device_firmware, xptn_device, "Device firmware operation error",
                  "xptn_device_firmware->xptn_device")
PELM_DECLARE_XPTN(xptn_device_firmware_timeout, xptn_device_firmware,
                  "Device firmware operation timeout",
                  "xptn_device_firmware_timeout->xptn_device_firmware")
PELM_DECLARE_XPTN(xptn_internal_interface, xptn_internal, "Internal interface mismatch",
                  "xptn_internal_interface->xptn_internal")
PELM_DECLARE_XPTN(xptn_resource, exception_base, "System resource exhausted",
                  "xptn_resource->pelm::exception::base")
PELM_DECLARE_XPTN(xptn_resource_file, xptn_resource, "File open error",
                  "xptn_resource_file->xptn_resource")
PELM_DECLARE_XPTN(xptn_resource_firmware, xptn_resource, "Invalid firmware binary",
                  "xptn_resource_firmware->xptn_resource")
PELM_DECLARE_XPTN(xptn_eap_timeout, exception_base, "EAP command timeout",
                  "xptn_eap_timeout->pelm::exception::base")

#undef PELM_DECLARE_XPTN

// Builds exception X raised at the given site with its class's texts.
template <class X>
X make_xptn(const char* file, int32_t line, std::string function) {
    return X(file, line, std::move(function), xptn_texts<X>::description, xptn_texts<X>::chain);
}

} // namespace pelm::vorl

// The pal targets compile with the repository root mapped away, so __FILE__ is relative to it.
#define PELM_THROW(cls, condition)                                                                 \
    throw ::pelm::vorl::make_xptn<cls>(__FILE__, __LINE__,                                         \
                                       std::string(__PRETTY_FUNCTION__) + ": \"" condition "\"")
#define PELM_THROW_WRAPPED(cls)                                                                    \
    throw ::pelm::vorl::make_xptn<cls>(__FILE__, __LINE__, std::string(__PRETTY_FUNCTION__))
// The same exception as a value, for code that stores or hands it on instead of throwing.
#define PELM_XPTN(cls, condition)                                                                  \
    ::pelm::vorl::make_xptn<cls>(__FILE__, __LINE__,                                               \
                                 std::string(__PRETTY_FUNCTION__) + ": \"" condition "\"")
#define PELM_XPTN_WRAPPED(cls)                                                                     \
    ::pelm::vorl::make_xptn<cls>(__FILE__, __LINE__, std::string(__PRETTY_FUNCTION__))
