// The audio device a driver publishes: its names, its transport type, the control panel that
// configures it, and the audio engines it activates.
//
// The device owns a work loop of its own (created at init, returned by getWorkLoop) on which
// the driver serialises everything; its engines use the same loop.
//
// Threads: start/stop on the service's matching and terminate threads; the setters and the
// engine calls on any simulated thread, normally the device's work loop.
#pragma once

#include "platform/audio/IOAudioTypes.h"
#include "platform/kernel/IOService.h"

#include <string>
#include <vector>

class IOAudioEngine;
class IOCommandGate;
class IOWorkLoop;

class IOAudioDevice : public IOService {
    OSDeclareDefaultStructors(IOAudioDevice)

public:
    bool init(OSDictionary* properties) override;
    // Starts the base, then initHardware(provider); false when either fails.
    bool start(IOService* provider) override;
    // Deactivates every engine, then stops the base.
    void stop(IOService* provider) override;

    // The driver's hardware start; true by default.
    virtual bool initHardware(IOService* provider);

    IOWorkLoop* getWorkLoop() const override { return workLoop; }
    IOCommandGate* getCommandGate() const { return commandGate; }

    // Names and identity, also published as properties of the service.
    virtual void setDeviceName(const char* deviceName);
    virtual void setDeviceShortName(const char* shortName);
    virtual void setManufacturerName(const char* manufacturerName);
    virtual void setDeviceTransportType(uint32_t transportType);
    virtual void setConfigurationApplicationBundle(const char* bundleID);
    const std::string& getDeviceName() const { return deviceName_; }
    const std::string& getDeviceShortName() const { return shortName_; }
    const std::string& getManufacturerName() const { return manufacturerName_; }

    // Attaches `engine` under this device, starts it and keeps a reference to it.
    // kIOReturnBadArgument for null, kIOReturnError when attach or start fails.
    virtual IOReturn activateAudioEngine(IOAudioEngine* engine, bool setDefault = true);
    // Stops, detaches and drops every engine activated here.
    virtual void deactivateAllAudioEngines();
    // Engines report their start and stop; the device only counts them.
    virtual IOReturn audioEngineStarting();
    virtual IOReturn audioEngineStopped();


protected:
    void free() override;

    IOWorkLoop* workLoop = nullptr;
    IOCommandGate* commandGate = nullptr;

private:
    std::string deviceName_;
    std::string shortName_;
    std::string manufacturerName_;
    std::string configurationApp_;
    uint32_t transportType_ = 0;
    std::vector<IOAudioEngine*> engines_;
    int runningEngines_ = 0;
};
