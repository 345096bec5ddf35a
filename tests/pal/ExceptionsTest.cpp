// The exception family: which handlers catch which class, what a raise site records and what
// a copy keeps.
#include "pal/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace pelm::vorl;

// Which handler of the family catches an exception; "none" when only std::exception does.
template <class X>
std::vector<std::string> catching_handlers() {
    std::vector<std::string> caught;
    // The tag only supplies the type H. X is thrown afresh for each probe, and the H handler
    // stands first because the std::exception handler would otherwise take a match before it was
    // recorded. The second handler turns a miss into a missing entry instead of an escaping
    // exception.
    const auto probe = [&](auto tag, const char* name) {
        using H = decltype(tag);
        try {
            throw make_xptn<X>("f", 1, "g");
        } catch (const H&) {
            caught.push_back(name);
        } catch (const std::exception&) {
        }
    };
    // Names are recorded in probe order and compared as vectors, so the order here, ancestors
    // before descendants and base last, must agree with the order inside the expected lists.
    probe(xptn_internal{}, "xptn_internal");
    probe(xptn_driver{}, "xptn_driver");
    probe(xptn_driver_version{}, "xptn_driver_version");
    probe(xptn_driver_access{}, "xptn_driver_access");
    probe(xptn_device{}, "xptn_device");
    probe(xptn_device_timeout{}, "xptn_device_timeout");
    probe(xptn_device_access{}, "xptn_device_access");
    probe(xptn_device_firmware{}, "xptn_device_firmware");
    probe(xptn_device_firmware_timeout{}, "xptn_device_firmware_timeout");
    probe(xptn_internal_interface{}, "xptn_internal_interface");
    probe(xptn_resource{}, "xptn_resource");
    probe(xptn_resource_file{}, "xptn_resource_file");
    probe(xptn_resource_firmware{}, "xptn_resource_firmware");
    probe(xptn_eap_timeout{}, "xptn_eap_timeout");
    probe(pelm::exception::base{}, "base");
    return caught;
}

struct HandlerCase {
    const char* name;
    std::function<std::vector<std::string>()> run;
    std::vector<std::string> expected;
};

TEST(Exceptions, EachClassIsCaughtByItsOwnAndItsAncestorsHandlersOnly) {
    // A miss matters as much as a hit: xptn_device_firmware_timeout must reach the
    // xptn_device_firmware handler but not xptn_device_timeout, and xptn_eap_timeout must reach
    // just its own handler and base.
    const std::vector<HandlerCase> cases = {
        {"xptn_internal", catching_handlers<xptn_internal>, {"xptn_internal", "base"}},
        {"xptn_driver", catching_handlers<xptn_driver>, {"xptn_internal", "xptn_driver", "base"}},
        {"xptn_driver_version",
         catching_handlers<xptn_driver_version>,
         {"xptn_internal", "xptn_driver", "xptn_driver_version", "base"}},
        {"xptn_device_timeout",
         catching_handlers<xptn_device_timeout>,
         {"xptn_internal", "xptn_driver", "xptn_driver_access", "xptn_device",
          "xptn_device_timeout", "base"}},
        {"xptn_device_access",
         catching_handlers<xptn_device_access>,
         {"xptn_internal", "xptn_driver", "xptn_driver_access", "xptn_device",
          "xptn_device_access", "base"}},
        {"xptn_device_firmware",
         catching_handlers<xptn_device_firmware>,
         {"xptn_internal", "xptn_driver", "xptn_driver_access", "xptn_device",
          "xptn_device_firmware", "base"}},
        {"xptn_device_firmware_timeout",
         catching_handlers<xptn_device_firmware_timeout>,
         {"xptn_internal", "xptn_driver", "xptn_driver_access", "xptn_device",
          "xptn_device_firmware", "xptn_device_firmware_timeout", "base"}},
        {"xptn_internal_interface",
         catching_handlers<xptn_internal_interface>,
         {"xptn_internal", "xptn_internal_interface", "base"}},
        {"xptn_resource", catching_handlers<xptn_resource>, {"xptn_resource", "base"}},
        {"xptn_resource_file",
         catching_handlers<xptn_resource_file>,
         {"xptn_resource", "xptn_resource_file", "base"}},
        {"xptn_resource_firmware",
         catching_handlers<xptn_resource_firmware>,
         {"xptn_resource", "xptn_resource_firmware", "base"}},
        {"xptn_eap_timeout", catching_handlers<xptn_eap_timeout>, {"xptn_eap_timeout", "base"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

struct TextCase {
    // Storing by value slices the raised object to its base, so the texts have to live in base
    // members and can't depend on the derived class.
    pelm::exception::base raised;
    const char* description;
    const char* chain;
};

TEST(Exceptions, EachClassCarriesItsDescriptionAndChain) {
    // A chain names the class and a single ancestor, not the whole line: xptn_device_timeout ends
    // at xptn_device, although the xptn_driver_access, xptn_driver and xptn_internal handlers
    // catch it too.
    const std::vector<TextCase> cases = {
        {make_xptn<xptn_internal>("", 0, ""), "Internal I/O platform abstraction layer error",
         "xptn_internal->pelm::exception::base"},
        {make_xptn<xptn_driver>("", 0, ""), "Driver not installed", "xptn_driver->xptn_internal"},
        {make_xptn<xptn_driver_version>("", 0, ""), "Driver version mismatch",
         "xptn_driver_version->xptn_driver"},
        {make_xptn<xptn_device_timeout>("", 0, ""), "Device operation timeout",
         "xptn_device_timeout->xptn_device"},
        {make_xptn<xptn_device_access>("", 0, ""), "Device access failed",
         "xptn_device_access->xptn_device"},
        {make_xptn<xptn_device_firmware>("", 0, ""), "Device firmware operation error",
         "xptn_device_firmware->xptn_device"},
        {make_xptn<xptn_device_firmware_timeout>("", 0, ""), "Device firmware operation timeout",
         "xptn_device_firmware_timeout->xptn_device_firmware"},
        {make_xptn<xptn_internal_interface>("", 0, ""), "Internal interface mismatch",
         "xptn_internal_interface->xptn_internal"},
        {make_xptn<xptn_resource>("", 0, ""), "System resource exhausted",
         "xptn_resource->pelm::exception::base"},
        {make_xptn<xptn_resource_file>("", 0, ""), "File open error",
         "xptn_resource_file->xptn_resource"},
        {make_xptn<xptn_resource_firmware>("", 0, ""), "Invalid firmware binary",
         "xptn_resource_firmware->xptn_resource"},
        {make_xptn<xptn_eap_timeout>("", 0, ""), "EAP command timeout",
         "xptn_eap_timeout->pelm::exception::base"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.raised.m_description, c.description);
        EXPECT_EQ(c.raised.m_chain, c.chain);
    }
}

// Gives the raise macros a const member function with a parameter, so the recorded signature has a
// class, an argument type and a qualifier to show. The expected strings below spell it out and
// must change with it.
struct probe_site {
    [[noreturn]] void fail(unsigned count) const {
        if (count > 0x1000)
            PELM_THROW(xptn_internal, "count>0x1000");
        PELM_THROW_WRAPPED(xptn_internal);
    }
};

TEST(Exceptions, RaiseSiteRecordsRelativeFileLineSignatureAndCondition) {
    try {
        probe_site{}.fail(0x1001);
        FAIL();
    } catch (const pelm::exception::base& e) {
        // The path is expected relative to the source tree. The line is checked just for being
        // positive, so edits above the raise site don't break the test.
        EXPECT_EQ(e.m_file, "tests/pal/ExceptionsTest.cpp");
        EXPECT_GT(e.m_line, 0);
        // This is GCC's spelling of the signature; Clang writes the unnamed namespace differently.
        // The condition follows after a colon, in double quotes.
        EXPECT_EQ(e.m_function,
                  "void {anonymous}::probe_site::fail(unsigned int) const: \"count>0x1000\"");
    }
    try {
        probe_site{}.fail(1);
        FAIL();
    } catch (const pelm::exception::base& e) {
        // Without a condition the signature stands alone, with no colon or empty quotes after it.
        EXPECT_EQ(e.m_function, "void {anonymous}::probe_site::fail(unsigned int) const");
    }
}

TEST(Exceptions, CopiesKeepAllFiveMembersAndDefaultsAreEmpty) {
    // The description and chain differ from the texts make_xptn gives this class, so a copy that
    // rebuilt them from the class instead of copying the members would be noticed.
    const xptn_device_timeout original("pal/device.cpp", 42, "void f(): \"err\"", "d", "c");
    const pelm::exception::base sliced = original;
    const xptn_device_timeout copy = original;
    // The cast gives both entries the same pointer type; without it the element type of the braced
    // list could not be deduced.
    for (const pelm::exception::base* e : {&sliced, static_cast<const pelm::exception::base*>(&copy)}) {
        EXPECT_EQ(e->m_file, "pal/device.cpp");
        EXPECT_EQ(e->m_line, 42);
        EXPECT_EQ(e->m_function, "void f(): \"err\"");
        EXPECT_EQ(e->m_description, "d");
        EXPECT_EQ(e->m_chain, "c");
    }
    const pelm::exception::base empty;
    EXPECT_TRUE(empty.m_file.empty() && empty.m_chain.empty() && empty.m_function.empty() &&
                empty.m_description.empty());
    EXPECT_EQ(empty.m_line, 0);
}

TEST(Exceptions, TraceFilterListsChainsUpToTheFirstEmptyOne) {
    testing::internal::CaptureStderr();
    // The empty second entry ends the list, so the xptn_resource chain after it is not traced.
    // Building an exception is enough to trace it; nothing is thrown in this test.
    set_trace_filter({"xptn_driver->xptn_internal", "", "xptn_resource->pelm::exception::base"});
    make_xptn<xptn_driver>("a", 1, "f");
    make_xptn<xptn_resource>("b", 2, "g");
    // An empty filter switches tracing off, as the repeated xptn_driver below confirms, and keeps
    // the setting from carrying over into later tests.
    set_trace_filter({});
    make_xptn<xptn_driver>("a", 1, "f");
    const std::string traced = testing::internal::GetCapturedStderr();
    // One trace is two lines: description and chain, then function and file, without the line
    // number. Exact equality also proves that the other two exceptions wrote nothing.
    EXPECT_EQ(traced, "Driver not installed xptn_driver->xptn_internal\nf a\n");
}

} // namespace
