/*
 * Runs the mixer engine against simulated devices by standing in for the FireWire library and the
 * clock. A plugged device is stored by GUID and then added to the bus, whose model asks for an
 * interface; that interface turns reads and writes into simulator calls, logs them and moves
 * virtual time on. The recording devices copy mixer, router and stream writes before passing them
 * to the model's own code. Construction redirects HOME and the two hooks, and destruction undoes
 * this after the bus has gone.
 */
#include "tests/mixer/BlenderWorld.h"

#include "mixer/BuiltInDescriptions.h"
#include "mixer/EapProperties.h"
#include "pal/base_lock.h"
#include "shared/vorl_constants.h"
#include "shared/selectors.h"
#include "shared/vorl_enums.h"

#include <cstdlib>
#include <cstring>

namespace mixer_test {

namespace {

using olbin::sim::SimResponse;
using pelm::vorl::DEVICE_INFO;

constexpr uint64_t kSpaceHigh = 0xFFFFull << 32;
constexpr uint32_t kEapBase = 0x200000;

// Holds references, not copies: the std::map behind them keeps its nodes in place when further
// devices are plugged, so they stay valid while the world lives.
class Interface final : public pelm::vorl::fw_interface {
public:
    Interface(BlenderWorld& world, BlenderWorld::Plugged& plugged)
        : world(world), plugged(plugged) {}
    IOReturn Open() override { return kIOReturnSuccess; }
    void Close() override {}
    IOReturn Read(const FWAddress& address, void* buffer, uint32_t* size, bool,
                  uint32_t) override
    {
        // Logged before the transfer is tried, so failed ones count too. The mask drops the top
        // three bits: a low word of 0xE0200004 is kept as 0x200004, which can be compared with
        // kEapBase.
        plugged.log.push_back({false, address.addressLo & 0x1FFFFFFF});
        // Each transfer costs 20 virtual microseconds, so a loop that polls a device moves its
        // clock on without real waiting.
        world.host.run_for(std::chrono::microseconds(20));
        const auto result = plugged.sim->read(kSpaceHigh | address.addressLo, *size);
        // No answer from the simulator becomes a timeout and other failures an error; both set the
        // size to zero, so no bytes are reported.
        if (result.response != SimResponse::complete) {
            *size = 0;
            return result.response == SimResponse::none ? kIOReturnTimeout : kIOReturnError;
        }
        std::memcpy(buffer, result.data.data(), result.data.size());
        *size = uint32_t(result.data.size());
        return kIOReturnSuccess;
    }
    IOReturn Write(const FWAddress& address, const void* buffer, uint32_t* size, bool,
                   uint32_t) override
    {
        plugged.log.push_back({true, address.addressLo & 0x1FFFFFFF});
        world.host.run_for(std::chrono::microseconds(20));
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        const SimResponse response = plugged.sim->write(kSpaceHigh | address.addressLo,
                                                        {bytes, *size});
        world.host.run_due();
        if (response != SimResponse::complete) {
            *size = 0;
            return response == SimResponse::none ? kIOReturnTimeout : kIOReturnError;
        }
        return kIOReturnSuccess;
    }

private:
    BlenderWorld& world;
    BlenderWorld::Plugged& plugged;
};

}  // namespace

void RecordingEapDevice::writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                                    uint32_t count)
{
    writes.push_back({RecordedWrite::mixer, input, output, 0, {values, values + count}});
    event_device::writeMixer(input, output, values, count);
}

void RecordingEapDevice::writeRouter(const uint32_t* block, uint32_t modes)
{
    // block[0] holds the number of words that follow it, so a block that starts with 16 is kept as
    // 17 words.
    writes.push_back({RecordedWrite::router, 0, 0, modes, {block, block + 1 + block[0]}});
    event_device::writeRouter(block, modes);
}

void RecordingEapDevice::writeStreamConfig(const uint32_t* block, uint32_t modes)
{
    // The record keeps just the two leading words, while the base class gets the full block.
    writes.push_back({RecordedWrite::streams, 0, 0, modes, {block, block + 2}});
    event_device::writeStreamConfig(block, modes);
}

void TestEventBus::ioctl(uint32_t selector, const void*, uint32_t, void* out, uint32_t out_size)
{
    // Other requests, or a clock buffer of another size, leave the output untouched.
    if (selector == pelm::vorl::ioctl::kIoctlDeviceClockGet
        && out_size == sizeof(pelm::vorl::ioctl::DEVICE_CLOCK)) {
        const pelm::vorl::ioctl::DEVICE_CLOCK clock = {48000, 1, 0x10003, 0, {1, 0}};
        std::memcpy(out, &clock, sizeof clock);
    }
}

void EventLog::changeListenerCallback(juce::ChangeBroadcaster*)
{
    MixerEvent event;
    blender.getLastEvent(event);
    events.push_back(event);
}

std::vector<MixerEvent> EventLog::ofType(int32_t type) const
{
    std::vector<MixerEvent> found;
    for (const auto& e : events)
        if (e.type == type)
            found.push_back(e);
    return found;
}

SimDeviceDescription eapDevice(uint32_t product, uint32_t serial)
{
    SimDeviceDescription d;
    d.guid = olbin::sim::make_guid(pelm::vorl::kDeviceVendorId, product, serial);
    d.nickname = "Desk Model";
    d.device_flags = pelm::vorl::DEVICE_FLAG_EAP;
    d.eap = olbin::sim::SimEapDescription{};
    d.transmitters = {{{4, 4, 4}, 0, {"In 1", "In 2", "In 3", "In 4"}}};
    d.receivers = {{{4, 4, 4}, 0, {"Out 1", "Out 2", "Out 3", "Out 4"}}};
    d.rate_mask = 1u << 1 | 1u << 2 | 1u << 4;
    d.source_mask = 1u << 0 | 1u << 12;
    return d;
}

SimDeviceDescription modelD()
{
    SimDeviceDescription d = eapDevice(4, 0x2002);
    d.nickname = "Rack Model D";
    d.transmitters = {{{8, 4, 4}, 1, {"Analog 1", "Analog 2", "Analog 3", "Analog 4",
                                      "Analog 5", "Analog 6", "Analog 7", "Analog 8"}}};
    d.receivers = {{{8, 8, 8}, 1, {"Main L", "Main R", "Out 3", "Out 4", "Out 5", "Out 6",
                                   "Out 7", "Out 8"}},
                   {{2, 2, 2}, 0, {"Phones L", "Phones R"}}};
    return d;
}

std::string flashDescriptionText()
{
    // String::replace returns the text unchanged when nothing matches, so if the built-in HP line
    // changes, the old name stays without an error.
    return builtInDescriptionText(pelm::vorl::kDeviceVendorId, 6)
        .replace("<MIXER ID=\"0\" NAME=\"HP\"", "<MIXER ID=\"0\" NAME=\"Flash\"")
        .toStdString();
}

BlenderWorld::BlenderWorld()
{
    home = juce::File::createTempFile("mixer-engine-home");
    home.createDirectory();
    resources = home.getChildFile("Resources");
    resources.createDirectory();
    // Copied into a String because the pointer from getenv may not survive setenv. The hooks are
    // set before the bus exists, so its calls already reach this object.
    previousHome = std::getenv("HOME");
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    previousLibrary_ = pelm::vorl::set_fw_library(this);
    previousClock_ = pelm::vorl::set_clock_source(this);
    bus = new TestEventBus;
}

BlenderWorld::~BlenderWorld()
{
    {
        // Devices are unmounted under the root lock, which is released at the end of this block,
        // before the bus itself goes.
        pelm::vorl::base_guard hold(&pelm::vorl::s_root_base);
        for (auto& device : bus->m_devices)
            device->unmount();
        bus->m_devices.clear();
    }
    bus.reset();
    // The singleton goes while HOME still names the temporary folder, and the hooks are put back
    // before this object, which they point to, is destroyed.
    delete EapProperties::getInstance();
    pelm::vorl::set_fw_library(previousLibrary_);
    pelm::vorl::set_clock_source(previousClock_);
    setenv("HOME", previousHome.toRawUTF8(), 1);
    home.deleteRecursively();
}

olbin::sim::SimDevice& BlenderWorld::plug(SimDeviceDescription description)
{
    // Read before the description is moved from.
    const uint64_t guid = description.guid;
    const uint32_t flags = description.device_flags;
    Plugged& plugged = devices_[guid];
    plugged.sim = std::make_unique<olbin::sim::SimDevice>(std::move(description), host);
    DEVICE_INFO info{};
    info.guid64 = guid;
    info.state = 1;
    info.idx = uint32_t(devices_.size() - 1);
    info.device_flags = flags;
    // A device without a nickname reports all ones, as one that never had a name.
    if (plugged.sim->description().nickname.empty())
        std::memset(info.nickname, 0xFF, sizeof info.nickname);
    else
        std::strncpy(info.nickname, plugged.sim->description().nickname.c_str(), sizeof info.nickname - 1);
    // Must come after the simulator is stored: opening the device asks device_interface() for this
    // GUID, which throws if the map lacks it.
    bus->add_device(info);
    return *plugged.sim;
}

void BlenderWorld::unplug(uint64_t guid)
{
    pelm::vorl::base_guard hold(&pelm::vorl::s_root_base);
    for (auto it = bus->m_devices.begin(); it != bus->m_devices.end(); ++it) {
        if ((*it)->guid() == guid) {
            (*it)->unmount();
            // Returns right after this because erase invalidates the iterator. The entry in
            // devices_ stays, so sim() and the transfer log still work after a departure.
            bus->m_devices.erase(it);
            return;
        }
    }
}

RecordingEapDevice& BlenderWorld::device(uint64_t guid)
{
    // The cast holds because create_device() makes nothing but RecordingEapDevice; the GUID must
    // be on the bus.
    return static_cast<RecordingEapDevice&>(*bus->find_device(guid));
}

size_t BlenderWorld::eapTransfers(uint64_t guid, bool writesOnly) const
{
    size_t n = 0;
    for (const auto& [write, offset] : devices_.at(guid).log)
        if (offset >= kEapBase && (write || !writesOnly))
            ++n;
    return n;
}

void BlenderWorld::settle(Blender& blender)
{
    blender.handleUpdateNowIfNeeded();
}

juce::File BlenderWorld::settingsFile() const
{
    return home.getChildFile(".OlbinFirewire").getChildFile("OlbinFirewire.eap.settings");
}

std::unique_ptr<pelm::vorl::fw_interface> BlenderWorld::device_interface(uint64_t guid)
{
    const auto it = devices_.find(guid);
    if (it == devices_.end())
        PELM_THROW(pelm::vorl::xptn_internal, "::IOServiceGetMatchingService(...)");
    return std::make_unique<Interface>(*this, it->second);
}

uint64_t BlenderWorld::now_us()
{
    return uint64_t(host.now().count() / 1000);
}

void BlenderWorld::sleep_us(uint64_t us)
{
    host.run_for(std::chrono::microseconds(us));
}

}  // namespace mixer_test
