// A machine in virtual time with the trace client on it: opens and closes run on simulated
// threads, messages are sent the way the driver sends them (enable word first), and the client
// is unloaded before the machine goes so the next test starts from "never loaded".
#pragma once

#include "kext/QLM_DriverLib.h"
#include "platform/kernel/Machine.h"
#include "platform/trace/QLMTraceService.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>

namespace olbin::trace::testing {

using namespace std::chrono_literals;
using olbin::kernel::Nanos;

class TraceFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // Publishes a trace service on the machine; the fixture keeps a reference until tear-down.
    QLMTraceService* publish(const QLMTraceServiceOptions& options = {});

    // Run on a simulated thread of the machine; the time taken is left in last_call_time.
    IOReturn open();
    IOReturn close();
    Nanos last_call_time{0};

    // Sends a message as a driver class does: only when every class bit is enabled.
    void std_msg(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0,
                 uint64_t a4 = 0);
    void rlt_msg(uint32_t cls, uint32_t id, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0,
                 uint64_t a4 = 0);

    // True when both enable pointers are off every service's words and read 0.
    bool flags_on_zero_words() const;

    olbin::kernel::Machine machine;
    QLMTraceService* service = nullptr;
};

} // namespace olbin::trace::testing
