/*
 * Brings up a work loop and a command gate, hands over to the driver's initHardware, and keeps a
 * list of started engines with one reference to each. The loop and gate must exist before
 * initHardware, since engines activated there take their loop from this device through
 * getWorkLoop. Teardown runs the other way: engines are stopped and released first, then the gate
 * leaves the loop, then both are released.
 */
#include "platform/audio/IOAudioDevice.h"

#include "platform/audio/IOAudioEngine.h"
#include "platform/kernel/IOCommandGate.h"
#include "platform/kernel/IOWorkLoop.h"
#include "platform/kernel/OSNumber.h"
#include "platform/kernel/OSString.h"

OSDefineMetaClassAndStructors(IOAudioDevice, IOService)

    namespace {

    constexpr const char kDeviceNameKey[] = "IOAudioDeviceName";
    constexpr const char kShortNameKey[] = "IOAudioDeviceShortName";
    constexpr const char kManufacturerKey[] = "IOAudioDeviceManufacturerName";
    constexpr const char kTransportTypeKey[] = "IOAudioDeviceTransportType";
    constexpr const char kConfigurationAppKey[] = "IOAudioDeviceConfigurationApplication";

} // namespace

bool IOAudioDevice::init(OSDictionary* properties) {
    return IOService::init(properties);
}

bool IOAudioDevice::start(IOService* provider) {
    if (!IOService::start(provider)) {
        return false;
    }
    // A loop or gate that is already present, for instance one set by a subclass, is kept. What a
    // failed start leaves behind is released by free.
    if (workLoop == nullptr) {
        workLoop = IOWorkLoop::workLoop();
        if (workLoop == nullptr) {
            return false;
        }
    }
    if (commandGate == nullptr) {
        commandGate = IOCommandGate::commandGate(this);
        if (commandGate == nullptr || workLoop->addEventSource(commandGate) != kIOReturnSuccess) {
            return false;
        }
    }
    return initHardware(provider);
}

void IOAudioDevice::stop(IOService* provider) {
    deactivateAllAudioEngines();
    IOService::stop(provider);
}

bool IOAudioDevice::initHardware(IOService*) {
    return true;
}

void IOAudioDevice::setDeviceName(const char* deviceName) {
    deviceName_ = deviceName != nullptr ? deviceName : "";
    setProperty(kDeviceNameKey, deviceName_.c_str());
}

void IOAudioDevice::setDeviceShortName(const char* shortName) {
    shortName_ = shortName != nullptr ? shortName : "";
    setProperty(kShortNameKey, shortName_.c_str());
}

void IOAudioDevice::setManufacturerName(const char* manufacturerName) {
    manufacturerName_ = manufacturerName != nullptr ? manufacturerName : "";
    setProperty(kManufacturerKey, manufacturerName_.c_str());
}

void IOAudioDevice::setDeviceTransportType(uint32_t transportType) {
    transportType_ = transportType;
    setProperty(kTransportTypeKey, transportType, 32);
}

void IOAudioDevice::setConfigurationApplicationBundle(const char* bundleID) {
    configurationApp_ = bundleID != nullptr ? bundleID : "";
    setProperty(kConfigurationAppKey, configurationApp_.c_str());
}

IOReturn IOAudioDevice::activateAudioEngine(IOAudioEngine* engine, bool) {
    if (engine == nullptr) {
        return kIOReturnBadArgument;
    }
    if (!engine->attach(this)) {
        return kIOReturnError;
    }
    // A failed start is undone by the detach, and the engine enters the list only once it has
    // started, so deactivateAllAudioEngines does not stop an engine that failed here.
    if (!engine->start(this)) {
        engine->detach(this);
        return kIOReturnError;
    }
    engine->retain();
    engines_.push_back(engine);
    engine->registerService();
    return kIOReturnSuccess;
}

void IOAudioDevice::deactivateAllAudioEngines() {
    std::vector<IOAudioEngine*> engines;
    // Emptying the member first makes a second call find nothing, so stop followed by free
    // releases each engine once.
    engines.swap(engines_);
    for (IOAudioEngine* engine : engines) {
        engine->stop(this);
        engine->detach(this);
        engine->release();
    }
}

IOReturn IOAudioDevice::audioEngineStarting() {
    ++runningEngines_;
    return kIOReturnSuccess;
}

IOReturn IOAudioDevice::audioEngineStopped() {
    // The count stays at zero or above even when a stop arrives without a start. A pause is not
    // reported, so start, pause, resume, stop counts 1, 1, 1, 0.
    if (runningEngines_ > 0) {
        --runningEngines_;
    }
    return kIOReturnSuccess;
}

void IOAudioDevice::free() {
    deactivateAllAudioEngines();
    if (commandGate != nullptr && workLoop != nullptr) {
        workLoop->removeEventSource(commandGate);
    }
    OSSafeReleaseNULL(commandGate);
    OSSafeReleaseNULL(workLoop);
    IOService::free();
}
