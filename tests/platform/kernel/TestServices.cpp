/*
 * Gives the registry tests a provider and a driver that take their behaviour from properties and
 * log what is called on them. From probe to free, the driver writes its entry through note()
 * before it calls into IOService, so the log follows the order in which the calls arrive. One
 * static pointer holds the current log, and entries made while it is null are dropped.
 */
#include "TestServices.h"

#include "platform/kernel/OSBoolean.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSNumber.h"

namespace kernel_test {

OSDefineMetaClassAndStructors(TestNub, IOService)
    OSDefineMetaClassAndStructors(TestDriver, IOService)

        std::vector<std::string>*& journal() {
    static std::vector<std::string>* current = nullptr;
    return current;
}

void note(const std::string& what, const IOService* service) {
    if (!journal())
        return;
    olbin::kernel::Machine* machine = olbin::kernel::Machine::current();
    // Nanoseconds become whole milliseconds, rounded down: 1 s is 1000000000 / 1000000, which
    // gives "@1000". With no current machine the entry has no time.
    std::string when = machine ? "@" + std::to_string(machine->now().count() / 1000000) : "";
    journal()->push_back(what + " " + service->getName() + when);
}

void register_test_classes(olbin::kernel::Machine& machine) {
    machine.classes().add(&TestNub::gMetaClass);
    machine.classes().add(&TestDriver::gMetaClass);
}

// A table without a numeric "ModelID" matches and leaves the score alone. If it names one, a nub
// with no number of its own is refused, and an equal number adds 1000.
bool TestNub::matchPropertyTable(OSDictionary* table, SInt32* score) {
    auto* wanted = OSDynamicCast(OSNumber, table->getObject("ModelID"));
    if (!wanted)
        return true;
    auto* mine = OSDynamicCast(OSNumber, getProperty("ModelID"));
    if (!mine || !mine->isEqualTo(wanted))
        return false;
    *score += 1000;
    return true;
}

IOReturn TestNub::message(UInt32 type, IOService*, void*) {
    note("message " + std::to_string(type), this);
    return kIOReturnSuccess;
}

namespace {

bool flag(const IOService* service, const char* key, bool fallback) {
    auto* value = OSDynamicCast(OSBoolean, service->getProperty(key));
    return value ? value->getValue() : fallback;
}

} // namespace

bool TestDriver::init(OSDictionary* dictionary) {
    if (!IOService::init(dictionary))
        return false;
    // The name has to be set here, because note() puts it in each later entry.
    if (auto* name = OSDynamicCast(OSString, getProperty("Name")))
        setName(name->getCStringNoCopy());
    return true;
}

IOService* TestDriver::probe(IOService* provider, SInt32* score) {
    note("probe", this);
    // The cast lets a delta be negative: a stored 0xFFFFFFFF lowers the score by 1.
    if (auto* delta = OSDynamicCast(OSNumber, getProperty("ProbeScoreDelta")))
        *score += static_cast<SInt32>(delta->unsigned32BitValue());
    if (!flag(this, "ProbeResult", true))
        return nullptr;
    return IOService::probe(provider, score);
}

bool TestDriver::start(IOService* provider) {
    note("start", this);
    if (!IOService::start(provider))
        return false;
    if (auto* wanted = OSDynamicCast(OSString, getProperty("StartWaitsFor"))) {
        OSDictionary* matching = serviceMatching(wanted->getCStringNoCopy());
        IOService* found = waitForMatchingService(matching, 25ull * 1000 * 1000 * 1000);
        matching->release();
        // Both texts begin with "start ", so a test that filters on that verb sees the outcome as
        // well as the call.
        note(found ? "start found" : "start timed out", this);
        if (!found)
            return false;
        found->release();
    }
    if (!flag(this, "StartResult", true))
        return false;
    // Registration comes last, so a start that fails has not offered the driver to clients.
    if (flag(this, "Registers", false))
        registerService();
    return true;
}

void TestDriver::stop(IOService* provider) {
    note("stop", this);
    IOService::stop(provider);
}

bool TestDriver::willTerminate(IOService* provider, IOOptionBits options) {
    note("willTerminate", this);
    return IOService::willTerminate(provider, options);
}

void TestDriver::detach(IOService* provider) {
    // The parent check must precede the base call, which ends the link. A detach from a provider
    // that is not a parent leaves no entry.
    if (isParent(provider))
        note("detach", this);
    IOService::detach(provider);
}

IOReturn TestDriver::message(UInt32 type, IOService*, void*) {
    note("message " + std::to_string(type), this);
    return kIOReturnSuccess;
}

void TestDriver::free() {
    note("free", this);
    IOService::free();
}

} // namespace kernel_test
