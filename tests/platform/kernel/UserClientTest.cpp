// User clients: creation through the provider's IOUserClientClass, method dispatch that
// refuses a wrong count or size before any handler runs, and asynchronous results on
// notification ports.
#include "platform/kernel/IOUserClient.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSString.h"
#include "platform/kernel/Task.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using olbin::kernel::Machine;

namespace {

class TestUserClient : public IOUserClient {
    OSDeclareDefaultStructors(TestUserClient)

public:
    int calls = 0;
    bool started = false;
    IOService* startedOn = nullptr;

    // Counts the call, then writes four bytes if the output has room for them and lowers the size
    // to what was written: a 64-byte buffer comes back with size 4. A smaller output, such as the
    // zero-sized one in the table, is left untouched.
    static IOReturn method(OSObject* target, void*, IOExternalMethodArguments* args) {
        auto* self = static_cast<TestUserClient*>(target);
        ++self->calls;
        if (args->structureOutputSize >= 4) {
            uint32_t answer = 0xFEEDF00D;
            std::memcpy(args->structureOutput, &answer, 4);
            args->structureOutputSize = 4;
        }
        return kIOReturnSuccess;
    }

    // Each entry gives the handler, then the scalar input count, structure input size, scalar
    // output count and structure output size. Entry 0 wants exactly 1, 8, 0 and 4, entry 1 leaves
    // both structure sizes open, and entry 2 has no handler.
    static IOExternalMethodDispatch sMethods[3];

    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch*, OSObject*, void*) override {
        // The range check must come before the table is indexed. The limit has to change together
        // with the size of sMethods.
        if (selector >= 3)
            return kIOReturnBadArgument;
        // The table entry and this object replace whatever the caller passed. The base class
        // compares the arguments with the entry and calls the handler with this object as its
        // target.
        return IOUserClient::externalMethod(selector, arguments, &sMethods[selector], this,
                                            nullptr);
    }
    bool start(IOService* provider) override {
        started = IOUserClient::start(provider);
        startedOn = provider;
        return started;
    }
};

OSDefineMetaClassAndStructors(TestUserClient, IOUserClient)

    IOExternalMethodDispatch TestUserClient::sMethods[3] = {
        {TestUserClient::method, 1, 8, 0, 4},
        {TestUserClient::method, 0, kIOUCVariableStructureSize, 0, kIOUCVariableStructureSize},
        {nullptr, 0, 0, 0, 0},
};

// One row of the dispatch table. The values are given by position, so the order of the fields
// matters.
struct Call {
    const char* what;
    uint32_t selector;
    uint32_t scalar_in;
    uint32_t struct_in;
    uint32_t scalar_out;
    uint32_t struct_out;
    bool null_struct_in;
    IOReturn expected;
    bool handler_runs;
};

class DispatchTable : public ::testing::TestWithParam<Call> {};

TEST_P(DispatchTable, ChecksCountsAndSizesBeforeTheHandler) {
    const Call& c = GetParam();
    Machine machine;
    Machine::Scope scope(machine);
    task client_task{"client", 42};
    auto* client = new TestUserClient;
    ASSERT_TRUE(client->initWithTask(&client_task, nullptr, 0));
    // The buffers must be at least as large as any row claims: up to 4 scalars each way and 64
    // bytes each way. A row with larger numbers needs larger arrays.
    uint64_t scalars[4] = {1, 2, 3, 4};
    uint64_t scalar_out[4] = {};
    unsigned char in[64] = {};
    unsigned char out[64] = {};
    IOExternalMethodArguments args{};
    args.selector = c.selector;
    args.scalarInput = scalars;
    args.scalarInputCount = c.scalar_in;
    // Only the pointer is dropped, while the size stays as the row gives it. That makes the case
    // of 8 claimed bytes with no buffer behind them.
    args.structureInput = c.null_struct_in ? nullptr : in;
    args.structureInputSize = c.struct_in;
    args.scalarOutput = scalar_out;
    args.scalarOutputCount = c.scalar_out;
    args.structureOutput = out;
    args.structureOutputSize = c.struct_out;
    IOReturn result = kIOReturnError;
    ASSERT_TRUE(machine.run_thread("call", [&] {
        result = client->externalMethod(c.selector, &args, nullptr, nullptr, nullptr);
    }));
    EXPECT_EQ(result, c.expected) << c.what << ": " << IOReturnName(result);
    // Each row has a fresh client, so the count is 0 or 1. Zero shows that a refused call never
    // reached the handler, which the return code alone would not prove.
    EXPECT_EQ(client->calls, c.handler_runs ? 1 : 0) << c.what;
    client->release();
}

INSTANTIATE_TEST_SUITE_P(
    UserClient, DispatchTable,
    ::testing::Values(
        Call{"exact counts and sizes", 0, 1, 8, 0, 4, false, kIOReturnSuccess, true},
        Call{"structure input one byte short", 0, 1, 7, 0, 4, false, kIOReturnBadArgument, false},
        Call{"structure input one byte long", 0, 1, 9, 0, 4, false, kIOReturnBadArgument, false},
        Call{"scalar input count wrong", 0, 2, 8, 0, 4, false, kIOReturnBadArgument, false},
        Call{"structure output buffer wrong", 0, 1, 8, 0, 8, false, kIOReturnBadArgument, false},
        Call{"scalar output count wrong", 0, 1, 8, 1, 4, false, kIOReturnBadArgument, false},
        Call{"input size without a buffer", 0, 1, 8, 0, 4, true, kIOReturnBadArgument, false},
        Call{"variable sizes take any", 1, 0, 37, 0, 64, false, kIOReturnSuccess, true},
        Call{"variable sizes take none", 1, 0, 0, 0, 0, false, kIOReturnSuccess, true},
        Call{"entry without a method", 2, 0, 0, 0, 0, false, kIOReturnUnsupported, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(UserClient, NullArgumentsAndNoTableAreRefused) {
    Machine machine;
    Machine::Scope scope(machine);
    task client_task{"client", 1};
    auto* client = new TestUserClient;
    ASSERT_TRUE(client->initWithTask(&client_task, nullptr, 0));
    IOExternalMethodArguments args{};
    // The qualified call goes past the override, which would supply a table entry of its own.
    // Without arguments the call is refused even though the entry is valid, and without an entry
    // it is unsupported.
    EXPECT_EQ(client->IOUserClient::externalMethod(0, nullptr, &TestUserClient::sMethods[0]),
              kIOReturnBadArgument);
    EXPECT_EQ(client->IOUserClient::externalMethod(0, &args), kIOReturnUnsupported);
    EXPECT_FALSE(client->initWithTask(nullptr, nullptr, 0));
    client->release();
}

// Asks the same provider three times: with no class property, with a class that is not registered,
// and with a registered one. Each result variable starts with a value opposite to the expected
// one, so a call that did not run cannot pass.
TEST(UserClient, ProviderCreatesItsUserClientClass) {
    Machine machine;
    Machine::Scope scope(machine);
    // The provider names its client class by a string, so the class has to be in this machine's
    // registry before the third request.
    machine.classes().add(&TestUserClient::gMetaClass);
    task client_task{"client", 7};
    IOService* provider = nullptr;
    IOUserClient* client = nullptr;
    IOReturn created = kIOReturnError;
    IOReturn unknown = kIOReturnSuccess;
    IOReturn missing = kIOReturnSuccess;
    ASSERT_TRUE(machine.run_thread("open", [&] {
        provider = new IOService;
        provider->init();
        provider->attach(machine.root());
        provider->registerService();
        IOUserClient* none = nullptr;
        missing = provider->newUserClient(&client_task, nullptr, 0, &none);
        provider->setProperty(kIOUserClientClassKey, "NoSuchClass");
        unknown = provider->newUserClient(&client_task, nullptr, 0, &none);
        provider->setProperty(kIOUserClientClassKey, "TestUserClient");
        // The 5 is the connection type, read back below through getConnectionType().
        created = provider->newUserClient(&client_task, nullptr, 5, &client);
    }));
    EXPECT_EQ(missing, kIOReturnUnsupported);
    EXPECT_EQ(unknown, kIOReturnNoMemory);
    ASSERT_EQ(created, kIOReturnSuccess);
    auto* test_client = OSDynamicCast(TestUserClient, client);
    ASSERT_NE(test_client, nullptr);
    EXPECT_TRUE(test_client->started);
    EXPECT_EQ(test_client->startedOn, provider);
    EXPECT_EQ(client->getProvider(), provider);
    EXPECT_EQ(client->getOwningTask(), &client_task);
    EXPECT_EQ(client->getConnectionType(), 5u);
    client->release();
    provider->release();
}

// The port holds two messages, so the third send finds it full. The reference without the 64-bit
// flag has its values cut to their low 32 bits: the callback arrives as 0x55667788 and the
// argument 0x100000002 as 2.
TEST(UserClient, AsyncResultsReachThePortMarked32Or64Bit) {
    Machine machine;
    Machine::Scope scope(machine);
    auto port = machine.ports().create(2);
    OSAsyncReference64 ref64 = {};
    OSAsyncReference64 ref32 = {};
    IOUserClient::setAsyncReference64(ref64, port->name(), 0x1122334455667788ull, 0xAABBull);
    // The flag is added with |= so that what setAsyncReference64() stored in this word is kept.
    ref64[kIOAsyncReservedIndex] |= kIOUCAsync64Flag;
    IOUserClient::setAsyncReference64(ref32, port->name(), 0x1122334455667788ull, 0xAABBull);
    io_user_reference_t args[2] = {0x100000002ull, 3};
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref64, kIOReturnSuccess, args, 2), kIOReturnSuccess);
    // The aborted code is the payload. The call itself returns success because the message was
    // queued.
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref32, kIOReturnAborted, args, 1), kIOReturnSuccess);
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref32, kIOReturnSuccess, nullptr, 0),
              kIOReturnNoSpace);
    io_user_reference_t many[kMaxAsyncArgs + 1] = {};
    // The port is still full here, yet the answer is a bad argument, so the argument count is
    // checked before the room in the queue.
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref64, kIOReturnSuccess, many, kMaxAsyncArgs + 1),
              kIOReturnBadArgument);

    auto first = port->pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->is64);
    EXPECT_EQ(first->callback, 0x1122334455667788ull);
    EXPECT_EQ(first->refcon, 0xAABBull);
    EXPECT_EQ(first->result, kIOReturnSuccess);
    EXPECT_EQ(first->args, (std::vector<uint64_t>{0x100000002ull, 3}));
    auto second = port->pop();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->is64);
    EXPECT_EQ(second->callback, 0x55667788ull);
    EXPECT_EQ(second->result, kIOReturnAborted);
    EXPECT_EQ(second->args, (std::vector<uint64_t>{2}));
    // Only the send that found the queue full counts as dropped. The one with too many arguments
    // does not.
    EXPECT_EQ(port->dropped(), 1u);

    mach_port_t name = port->name();
    machine.ports().destroy(name);
    // The queue is empty by now and `port` still refers to the old port, so the failure comes from
    // the name, which no longer leads anywhere.
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref64, kIOReturnSuccess, nullptr, 0),
              kIOReturnNotFound);
    // Names are never reused: a new port does not receive what was meant for the old one.
    auto next = machine.ports().create();
    EXPECT_NE(next->name(), name);
    EXPECT_EQ(IOUserClient::sendAsyncResult64(ref64, kIOReturnSuccess, nullptr, 0),
              kIOReturnNotFound);
}

} // namespace
