// The engine's test world: simulated EAP devices in process, reached by the device model through
// the FireWire library seam on one virtual clock, on a bus of the model that answers the driver
// requests itself; the devices are recording EAP devices (every write the engine asks for is
// kept, then done); a fresh HOME and resources folder; recorded alerts and log lines.
//
// Single-threaded: the test's thread is the message thread and runs the model and the devices.
#pragma once

#include "tests/mixer/MixerTestSupport.h"

#include "FakeSimDeviceHost.h"
#include "mixer/Blender.h"
#include "pal/utilities.h"
#include "pal/fw_library.h"
#include "sim/device/SimDevice.h"

#include <map>
#include <memory>
#include <vector>

namespace mixer_test {

using olbin::sim::SimDeviceDescription;

struct DeviceWrite {
    RecordedWrite::Kind kind;
    uint32_t input, output, modes;
    std::vector<uint32_t> words;
};

class RecordingEapDevice : public event_device {
public:
    void writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                    uint32_t count) override;
    void writeRouter(const uint32_t* block, uint32_t modes) override;
    void writeStreamConfig(const uint32_t* block, uint32_t modes) override;
    std::vector<DeviceWrite> writes;
};

class TestEventBus final : public event_bus {
public:
    event_device* create_device() override { return new RecordingEapDevice; }
    void ioctl(uint32_t selector, const void* in, uint32_t in_size, void* out,
               uint32_t out_size) override;
};

// Records every event the engine announces, as its change listener.
class EventLog : public juce::ChangeListener {
public:
    explicit EventLog(Blender& blender) : blender(blender) { blender.addChangeListener(this); }
    ~EventLog() override { blender.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    std::vector<MixerEvent> ofType(int32_t type) const;
    std::vector<MixerEvent> events;

private:
    Blender& blender;
};

// The Model D of the default configuration with its EAP area, and EAP devices of other products.
SimDeviceDescription modelD();
SimDeviceDescription eapDevice(uint32_t product, uint32_t serial);
// The product 6 built-in description with its first mixer named "Flash", as an image text.
std::string flashDescriptionText();

class BlenderWorld : public pelm::vorl::fw_library, public pelm::vorl::clock_source {
public:
    BlenderWorld();
    ~BlenderWorld() override;

    // Plugs a simulated device and puts it on the model's bus (opened and mounted).
    olbin::sim::SimDevice& plug(SimDeviceDescription description);
    // Takes a device off the model's bus as a departure does: it and its listeners unmount.
    void unplug(uint64_t guid);
    RecordingEapDevice& device(uint64_t guid);
    olbin::sim::SimDevice& sim(uint64_t guid) { return *devices_.at(guid).sim; }
    // Transfers to EAP areas (0x200000 and up) since the world began, writes only with `writes`.
    size_t eapTransfers(uint64_t guid, bool writesOnly) const;

    // Runs the engine's deferred work that is due, as the message loop would.
    void settle(Blender& blender);

    juce::File settingsFile() const;
    juce::File home;
    juce::File resources;
    pelm::vorl::reference<TestEventBus> bus;
    RecordingNotices notices;

    // ^fw_library
    std::unique_ptr<pelm::vorl::fw_interface> device_interface(uint64_t guid) override;
    // ^clock_source: the devices' time; sleeping runs their timers.
    uint64_t now_us() override;
    void sleep_us(uint64_t us) override;

    struct Plugged {
        std::unique_ptr<olbin::sim::SimDevice> sim;
        std::vector<std::pair<bool, uint32_t>> log;  // {write, offset} of each transfer
    };
    olbin::sim::test::FakeSimDeviceHost host;

private:
    std::map<uint64_t, Plugged> devices_;
    juce::String previousHome;
    pelm::vorl::fw_library* previousLibrary_ = nullptr;
    pelm::vorl::clock_source* previousClock_ = nullptr;
};

}  // namespace mixer_test
