/*
 * Runs the client's open, close and unload on simulated threads, while messages are sent from the
 * calling thread inside a machine scope. The published service is kept in the fixture, where
 * tear-down and the flag check look for it. Tear-down depends on its order: the client is unloaded
 * first, then the service reference goes, then the machine.
 */
#include "tests/platform/trace/TraceFixture.h"

namespace olbin::trace::testing {

void TraceFixture::TearDown() {
    // The client may still be connected here, so it is unloaded while the service and the machine
    // both exist.
    machine.run_thread("unload", [] { QLM_UnloadDriverLib(); });
    if (service != nullptr) {
        olbin::kernel::Machine::Scope scope(machine);
        service->release();
        service = nullptr;
    }
    machine.shutdown();
}

QLMTraceService* TraceFixture::publish(const QLMTraceServiceOptions& options) {
    machine.run_thread("publish", [&] { service = QLMTraceService::publish(options); });
    // Let registration finish its matching, which holds a reference to the service meanwhile.
    machine.run_for(std::chrono::milliseconds(1));
    return service;
}

IOReturn TraceFixture::open() {
    // This value survives only if the thread never stored a result.
    IOReturn result = kIOReturnInvalid;
    const Nanos start = machine.now();
    EXPECT_TRUE(machine.run_thread("open", [&] { result = QLM_OpenConnection(); }));
    last_call_time = machine.now() - start;
    return result;
}

IOReturn TraceFixture::close() {
    IOReturn result = kIOReturnInvalid;
    const Nanos start = machine.now();
    EXPECT_TRUE(machine.run_thread("close", [&] { result = QLM_CloseConnection(); }));
    last_call_time = machine.now() - start;
    return result;
}

void TraceFixture::std_msg(uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3,
                           uint64_t a4) {
    olbin::kernel::Machine::Scope scope(machine);
    if (QLM_StdEnabled(cls)) {
        QLM_StdMsg(cls, id, a1, a2, a3, a4);
    }
}

void TraceFixture::rlt_msg(uint32_t cls, uint32_t id, uint64_t a1, uint64_t a2, uint64_t a3,
                           uint64_t a4) {
    olbin::kernel::Machine::Scope scope(machine);
    if (QLM_RltEnabled(cls)) {
        QLM_RltMsg(cls, id, a1, a2, a3, a4);
    }
}

bool TraceFixture::flags_on_zero_words() const {
    // The crossed pairs are compared too, so a pointer left on the other log's word is also
    // caught. Without a service only the values below are tested.
    if (service != nullptr &&
        (g_QLM_Std_Log_Flags == service->enable_word_address(TraceLog::Standard) ||
         g_QLM_Rlt_Log_Flags == service->enable_word_address(TraceLog::RealTime) ||
         g_QLM_Std_Log_Flags == service->enable_word_address(TraceLog::RealTime) ||
         g_QLM_Rlt_Log_Flags == service->enable_word_address(TraceLog::Standard))) {
        return false;
    }
    // Reading 0 alone would not prove a disconnect, since a service may have all its classes off.
    return *g_QLM_Std_Log_Flags == 0 && *g_QLM_Rlt_Log_Flags == 0 &&
           g_QLM_Std_Log_Flags != g_QLM_Rlt_Log_Flags;
}

} // namespace olbin::trace::testing
