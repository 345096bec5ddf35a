// The engine against olbin-simhost --serve with the mixer configuration, through the real
// device model (TheSystem over the socket), without a window: what a load writes, that a
// repeated command writes nothing, that a command that never clears still lets the load end,
// and that after an unplug an undescribed device gets nothing of the old one. The simulated
// computer's report at the end shows what reached the devices.
#include "tests/MessageLoop.h"
#include "tests/mixer/MixerTestSupport.h"
#include "tests/system/SimHostFixture.h"

#include "mixer/Blender.h"
#include "mixer/DescriptionKeys.h"
#include "mixer/EapProperties.h"
#include "pal/TheSystem.h"
#include "pal/base_lock.h"
#include "platform/user/SimHost.h"

#include <csignal>
#include <gtest/gtest.h>
#include <map>

namespace olbin::integration {
namespace {

using pelm::vorl::base_guard;
using pelm::vorl::reference;

constexpr uint64_t kModelD = 0x0a0b0c0001002002ull;
constexpr uint64_t kModelE = 0x0a0b0c0001404004ull;  // product 5: no description anywhere
constexpr uint64_t kModelF = 0x0a0b0c0001803003ull;  // product 6: its description in flash

class Events : public juce::ChangeListener {
public:
    explicit Events(Blender& blender) : blender(blender) { blender.addChangeListener(this); }
    ~Events() override { blender.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        MixerEvent event;
        blender.getLastEvent(event);
        types.push_back(event.type);
        if (event.type == mixerAdded)
            mixerNames.push_back(event.text.toStdString());
    }
    size_t count(int32_t type) const { return size_t(std::count(types.begin(), types.end(), type)); }
    std::vector<int32_t> types;
    std::vector<std::string> mixerNames;

private:
    Blender& blender;
};

// Every device of the configuration listed with its flags read (the EAP devices' show bit 2).
bool flags_read(const nlohmann::json& status)
{
    int eap = 0;
    for (const nlohmann::json& device : status.value("devices", nlohmann::json::array()))
        eap += device["device_flags"] == 4;
    return eap == 3;
}

class MixerIntegration : public SimHostFixture {
protected:
    std::vector<std::string> simhost_arguments() const override
    {
        return {"--config", OLBIN_MIXER_CONFIG, "--serve", "--report"};
    }
    void SetUp() override
    {
        SimHostFixture::SetUp();
        // The driver lists a device before it has read its flags, and the device model reads
        // the EAP area at open only when they say there is one: start the model after that.
        ASSERT_TRUE(eventually([&] { return flags_read(status()); }));
        previousHome = std::getenv("HOME");
        ::setenv("HOME", directory_.c_str(), 1);
        system = new TheSystem;
        system->create();
        ASSERT_TRUE(olbin::test::pump_until([&] { return eap_open(kModelD) && eap_open(kModelE); }, 20000));
        blender = std::make_unique<Blender>(juce::File(directory_).getChildFile("Resources"));
        events = std::make_unique<Events>(*blender);
        blender->start();
    }
    // Deletes the engine (which saves the followed device's state) and its listener.
    void closeEngine()
    {
        events.reset();
        blender.reset();
    }
    void TearDown() override
    {
        closeEngine();
        delete EapProperties::getInstance();
        if (system) {
            system->close_all();
            system.reset();
        }
        ::setenv("HOME", previousHome.c_str(), 1);
        SimHostFixture::TearDown();
    }

    event_bus* bus()
    {
        base_guard hold(&pelm::vorl::s_root_base);
        return system->m_buses.empty() ? nullptr : system->m_buses.front().get();
    }
    bool eap_open(uint64_t guid)
    {
        event_bus* b = bus();
        if (b == nullptr)
            return false;
        base_guard hold(&pelm::vorl::s_root_base);
        const auto device = b->find_device(guid);
        return device && device->m_supported;
    }
    void follow(uint64_t guid)
    {
        const size_t before = events->count(layoutComplete);
        blender->setDevice(guid, *bus());
        ASSERT_TRUE(olbin::test::pump_until([&] { return events->count(layoutComplete) > before; }, 20000));
    }
    // Stops olbin-simhost; its report's EAP entries by GUID.
    std::map<std::string, nlohmann::json> report()
    {
        const Finished finished = simhost_->stop(SIGTERM, 30s);
        simhost_.reset();
        EXPECT_EQ(finished.status, 0) << finished.err;
        const nlohmann::json all = nlohmann::json::parse(
            finished.out.substr(finished.out.find("\n{") + 1), nullptr, false);
        std::map<std::string, nlohmann::json> devices;
        if (all.is_discarded()) {
            ADD_FAILURE() << "no report: " << finished.out;
            return devices;
        }
        for (const nlohmann::json& device : all["bus"]["devices"])
            devices[device["guid"]] = device["eap"];
        return devices;
    }

    std::string previousHome;
    reference<TheSystem> system;
    std::unique_ptr<Blender> blender;
    std::unique_ptr<Events> events;
    RecordingNotices notices;
};

std::vector<uint32_t> row(const nlohmann::json& eap, size_t output)
{
    return eap["coefficients"][output].get<std::vector<uint32_t>>();
}

const std::vector<uint32_t> kLeft = {16384, 16384, 16384, 16384, 16384, 0, 16384, 16384,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint32_t> kRight = {16384, 16384, 16384, 16384, 0, 16384, 16384, 16384,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::string> kRoutes = {"40b0", "41b1", "06b2", "07b3", "4020", "4121",
                                          "0622", "0723", "b024", "b125", "b226", "b327",
                                          "b040", "b141", "b206", "b307"};

TEST_F(MixerIntegration, TheLoadWritesRoutesStreamsAndCoefficients)
{
    follow(kModelD);
    EXPECT_TRUE(notices.alerts.empty());
    auto devices = report();
    const nlohmann::json& d = devices["0a0b0c0001002002"];
    EXPECT_EQ(row(d, 0), kLeft);
    EXPECT_EQ(row(d, 2), kLeft);
    EXPECT_EQ(row(d, 1), kRight);
    EXPECT_EQ(row(d, 3), kRight);
    EXPECT_EQ(row(d, 4), std::vector<uint32_t>(18, 0));
    ASSERT_EQ(d["modes"].size(), 3u);
    for (const nlohmann::json& mode : d["modes"]) {
        EXPECT_EQ(mode["routes"].get<std::vector<std::string>>(), kRoutes);
        EXPECT_EQ(mode["streams"]["tx"], nlohmann::json::array({4}));
        EXPECT_EQ(mode["streams"]["rx"], nlohmann::json::array({4}));
    }
    EXPECT_EQ(devices["0a0b0c0000401001"]["requests"], 0) << "the Model A is never asked";
}

// The simulated computer counts the writes its EAP areas accepted: a load and one command give
// as many as a load and the same command three times, each run on a fresh computer.
TEST_F(MixerIntegration, ARepeatedCommandWritesNothing)
{
    follow(kModelD);
    blender->actionListenerCallback("gain:00+00=60");
    const int once = report()["0a0b0c0001002002"]["writes"].get<int>();
    EXPECT_GT(once, 0);

    TearDown();
    SetUp();
    follow(kModelD);
    for (int i = 0; i < 3; ++i)
        blender->actionListenerCallback("gain:00+00=60");
    EXPECT_EQ(report()["0a0b0c0001002002"]["writes"].get<int>(), once);
}

TEST_F(MixerIntegration, ACommandThatNeverClearsStillEndsTheLoad)
{
    std::string message;
    ASSERT_EQ(olbin::user::sim_set_device_faults(kIOMasterPortDefault, kModelD,
                                                 R"({"eap_command": {"busy_ms": "never"}})",
                                                 &message),
              kIOReturnSuccess)
        << message;
    follow(kModelD);
    EXPECT_TRUE(blender->mixerState().descriptionLoaded());
    const auto devices = report();
    const nlohmann::json& d = devices.at("0a0b0c0001002002");
    EXPECT_EQ(row(d, 0), kLeft) << "coefficients need no command";
}

TEST_F(MixerIntegration, AfterAnUnplugAnUndescribedDeviceGetsNothing)
{
    follow(kModelD);
    const Finished unplugged = simctl({"unplug", "0a0b0c0001002002"});
    ASSERT_EQ(unplugged.status, 0) << unplugged.err;
    ASSERT_TRUE(olbin::test::pump_until([&] { return blender->followedGuid() == 0 && events->count(mixersCleared) == 1; }, 20000));
    blender->setDevice(kModelE, *bus());
    ASSERT_TRUE(olbin::test::pump_until([&] { return !notices.alerts.empty(); }, 20000));
    EXPECT_EQ(notices.alerts.size(), 1u);
    EXPECT_EQ(notices.alerts[0].rfind("Mixer Panel|A Mixer Description was not found,", 0), 0u);
    closeEngine();  // saves what there is to save
    const auto devices = report();
    EXPECT_EQ(devices.at("0a0b0c0001404004")["writes"], 0);
    const juce::String settings =
        juce::File(directory_).getChildFile(".OlbinFirewire/OlbinFirewire.eap.settings")
            .loadFileAsString();
    EXPECT_TRUE(settings.contains("0a0b0c0001002002"));
    EXPECT_FALSE(settings.contains(deviceKey(kModelE)));
}

TEST_F(MixerIntegration, TheDescriptionInTheDevicesFlashIsLoadedAndSaved)
{
    follow(kModelF);
    EXPECT_TRUE(notices.alerts.empty());
    ASSERT_FALSE(events->mixerNames.empty());
    EXPECT_EQ(events->mixerNames[0], "Flash");
    closeEngine();
    const auto root = juce::parseXML(
        juce::File(directory_).getChildFile(".OlbinFirewire/OlbinFirewire.eap.settings"));
    ASSERT_NE(root, nullptr);
    const auto* value = root->getChildByAttribute("name", deviceKey(kModelF));
    ASSERT_NE(value, nullptr);
    const auto* desc = value->getChildByName("EAP_DESC");
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->getChildByName("MIXERS")->getChildElement(0)->getStringAttribute("NAME"),
              "Flash");
}

}  // namespace
}  // namespace olbin::integration
