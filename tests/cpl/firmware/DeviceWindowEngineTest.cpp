// The device window's mixer engine on olbin-simhost: selecting the Model D loads its mixer into
// the device, the window deleted with a load still queued leaves the device cleanly, and a device
// no description describes, selected after the Model D was unplugged, gets nothing of it.
#include "device/DeviceWindow.h"
#include "tests/cpl/firmware/PanelOnSimHost.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace olbin::cpl::test {
namespace {

const std::vector<uint32_t> kLeftRow = {16384, 16384, 16384, 16384, 16384, 0, 16384, 16384, 0,
                                        0,     0,     0,     0,     0,     0, 0,     0,     0};

class DeviceWindowEngineTest : public PanelOnSimHost {
protected:
    DeviceWindowEngineTest() {
        // The engine's settings file lives in HOME.
        const char* home = std::getenv("HOME");
        previousHome = home != nullptr ? home : "";
        ::setenv("HOME", root.getFullPathName().toRawUTF8(), 1);
    }
    ~DeviceWindowEngineTest() override { ::setenv("HOME", previousHome.c_str(), 1); }

    void open() {
        window = std::make_unique<DeviceWindow>();
        window->setBounds(0, 0, 680, 480);
        firstBus()->add_listener(window.get());
        ASSERT_TRUE(pumpUntil([&] { return window->getDeviceList().getSelectedGuid() == kDeskGuid && !window->isUpdatePending(); }, 20000));
    }
    void TearDown() override { window.reset(); }

    std::vector<uint32_t> coefficientRow(int output, const char* guid = "0a0b0c0001002002") {
        const auto eap = nlohmann::json::parse(simctl({"eap", guid}), nullptr, false);
        if (eap.is_discarded() || !eap.contains("coefficients"))
            return {};
        return eap["coefficients"][output].get<std::vector<uint32_t>>();
    }
    // The row of the device with `guid`, or -1.
    int rowOf(uint64_t guid) {
        auto* bus = firstBus();
        pelm::vorl::base_guard guard(bus);
        for (size_t i = 0; i < bus->m_devices.size(); ++i)
            if (bus->m_devices[i]->guid() == guid)
                return static_cast<int>(i);
        return -1;
    }
    juce::File settingsFile() const { return root.getChildFile(".OlbinFirewire/OlbinFirewire.eap.settings"); }

    std::string previousHome;
    std::unique_ptr<DeviceWindow> window;
};

TEST_F(DeviceWindowEngineTest, SelectingTheModelDLoadsItsMixer) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    // The Model A, selected first, has no EAP area: the engine follows it and loads nothing.
    EXPECT_EQ(window->getBlender().followedGuid(), kDeskGuid);
    EXPECT_EQ(window->getBlender().mixerState().model().numMixers, 0);
    EXPECT_NE(coefficientRow(0), kLeftRow);

    window->getDeviceList().selectRow(1);
    ASSERT_TRUE(pumpUntil([&] { return window->getBlender().followedGuid() == kRackGuid && !window->isUpdatePending(); }, 20000));
    EXPECT_EQ(window->getBlender().mixerState().model().numMixers, 2);
    EXPECT_EQ(coefficientRow(0), kLeftRow);
    EXPECT_TRUE(dialogs.texts.isEmpty()) << dialogs.texts.joinIntoString("|");

    // Going back to the Model A saves the Model D's mixer under its key.
    window->getDeviceList().selectRow(0);
    ASSERT_TRUE(pumpUntil([&] { return window->getBlender().followedGuid() == kDeskGuid && !window->isUpdatePending(); }, 20000));
    EXPECT_TRUE(settingsFile().loadFileAsString().contains("0a0b0c0001002002"));
}

TEST_F(DeviceWindowEngineTest, TheWindowDeletedWithALoadQueuedLeavesTheDevice) {
    ASSERT_NO_FATAL_FAILURE(startSimHost());
    ASSERT_NO_FATAL_FAILURE(open());
    const auto rack = device(kRackGuid);
    ASSERT_FALSE(rack.empty());
    size_t listeners = 0;
    {
        pelm::vorl::base_guard guard(rack.get());
        listeners = rack->m_listeners.size();
    }
    window->getDeviceList().selectRow(1);
    // The window's selection work, run here at once: the engine joins the device, and its load
    // waits for the message loop.
    window->updateSelectedDevice();
    ASSERT_EQ(window->getBlender().followedGuid(), kRackGuid);
    ASSERT_TRUE(window->getBlender().isWorkPending());
    window.reset();
    pump(200);
    {
        pelm::vorl::base_guard guard(rack.get());
        for (auto* listener : rack->m_listeners)
            EXPECT_EQ(dynamic_cast<Blender*>(listener), nullptr) << "the engine is still listed";
        EXPECT_LE(rack->m_listeners.size(), listeners + 1);
    }
    // Nothing was loaded, so nothing was saved and nothing written.
    EXPECT_FALSE(settingsFile().loadFileAsString().contains("0a0b0c0001002002"));
    EXPECT_NE(coefficientRow(0), kLeftRow);

    // A new window loads the device as usual.
    ASSERT_NO_FATAL_FAILURE(open());
    window->getDeviceList().selectRow(1);
    ASSERT_TRUE(pumpUntil([&] { return window->getBlender().followedGuid() == kRackGuid && !window->isUpdatePending(); }, 20000));
    EXPECT_EQ(coefficientRow(0), kLeftRow);
}

TEST_F(DeviceWindowEngineTest, AfterTheModelDIsUnpluggedAnUndescribedDeviceGetsNothingOfIt) {
    // Whether the devices lock does not matter to the engine.
    ASSERT_NO_FATAL_FAILURE(startSimHost(std::string(OLBIN_SIM_CONFIG_DIR) + "/mixer.json", Connect::listed, 4));
    constexpr uint64_t kProduct5 = 0x0a0b0c0001404004ull;
    ASSERT_NO_FATAL_FAILURE(open());
    window->getDeviceList().selectRow(rowOf(kRackGuid));
    ASSERT_TRUE(pumpUntil([&] { return window->getBlender().followedGuid() == kRackGuid && !window->isUpdatePending(); }, 20000));
    ASSERT_EQ(coefficientRow(0), kLeftRow);

    int status = -1;
    simctl({"unplug", "0a0b0c0001002002"}, &status);
    ASSERT_EQ(status, 0);
    // The list keeps its selected row, which now shows the next device.
    ASSERT_TRUE(pumpUntil([&] { return rowOf(kRackGuid) < 0 && window->getBlender().followedGuid() != kRackGuid && !window->isUpdatePending(); }, 20000));
    EXPECT_TRUE(settingsFile().loadFileAsString().contains("0a0b0c0001002002")) << "the unplugged device's state";

    window->getDeviceList().selectRow(rowOf(kProduct5));
    ASSERT_TRUE(pumpUntil([&] { return window->getBlender().followedGuid() == kProduct5 && !window->isUpdatePending(); }, 20000));
    EXPECT_EQ(dialogs.texts.joinIntoString("|"),
              "A Mixer Description was not found,\nor is not compatible.\n\nReinstall your software or contact your\n"
              "product manufacturer for support.");
    EXPECT_EQ(coefficientRow(0, "0a0b0c0001404004"), std::vector<uint32_t>(18, 0));
    window.reset();
    EXPECT_FALSE(settingsFile().loadFileAsString().contains("0a0b0c0001404004"));
}

} // namespace
} // namespace olbin::cpl::test
