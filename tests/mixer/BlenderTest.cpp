// The engine following devices of the model: what a load writes, reads and announces, the
// description sources in their order, saving, leaving a device, and the deferred work.
#include "tests/mixer/BlenderWorld.h"

#include "mixer/BuiltInDescriptions.h"
#include "mixer/DescriptionKeys.h"
#include "mixer/EapProperties.h"
#include "pal/base_lock.h"
#include "sim/device/SimEapArea.h"
#include "shared/vorl_constants.h"
#include "shared/vorl_flash_loader.h"

#include <gtest/gtest.h>

namespace mixer_test {
namespace {

// The bundle test's model key 0a0b0c0001000000 is this GUID with its low bits, 0x2002, cleared,
// while settings are stored under the full value. It has to match the GUID that modelD() plugs in,
// because following an unlisted GUID loads nothing.
constexpr uint64_t kModelD = 0x0a0b0c0001002002ull;

// Indexed by mixer input 0 to 17, as coefficientRow reads them. This row and kRightRow differ only
// at inputs 4 and 5: input 4 feeds the left output alone and input 5 the right one alone.
const std::vector<uint32_t> kLeftRow = {16384, 16384, 16384, 16384, 16384, 0, 16384, 16384,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<uint32_t> kRightRow = {16384, 16384, 16384, 16384, 0, 16384, 16384, 16384,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The order counts, since the load test compares the whole list and the save test picks out
// entries 12 and 13. Turning direct out off changes only the high byte of those two, 0xb040 to
// 0x2040 and 0xb141 to 0x2141.
const std::vector<uint32_t> kDirectOutRoutes = {0x40b0, 0x41b1, 0x06b2, 0x07b3, 0x4020, 0x4121,
                                                0x0622, 0x0723, 0xb024, 0xb125, 0xb226, 0xb327,
                                                0xb040, 0xb141, 0xb206, 0xb307};

// Reads the simulated device rather than the engine's model, so a match shows that the values
// really arrived. The device must have an EAP area.
std::vector<uint32_t> coefficientRow(const olbin::sim::SimDevice& device, uint32_t output)
{
    std::vector<uint32_t> row;
    for (uint32_t i = 0; i < 18; ++i)
        row.push_back(device.eap_area()->coefficient(output, i));
    return row;
}

// Gives each test a running engine with an event log attached, in a world of its own. Devices are
// plugged into the world first, then followed; tests call restart() to force a save or to start
// again without a loaded model.
class Engine : public testing::Test {
protected:
    // Follows `guid` and runs the load.
    void follow(uint64_t guid)
    {
        // setDevice leaves the load to deferred work, which settle then runs, so the results can
        // be checked as soon as follow returns.
        blender->setDevice(guid, *world.bus);
        world.settle(*blender);
    }
    void restart()
    {
        // The log is built on the engine, so it has to go before the engine does.
        log.reset();
        // The new engine is constructed before the assignment deletes the old one, so the old
        // engine's save comes after the new constructor but before start(). What was saved is
        // therefore on disk by the next follow().
        blender = std::make_unique<Blender>(world.resources);
        log = std::make_unique<EventLog>(*blender);
        blender->start();
    }
    void SetUp() override { restart(); }
    void TearDown() override
    {
        // Same order as in restart(). The world is still alive here, so the save made by the
        // engine's destructor has somewhere to go.
        log.reset();
        blender.reset();
    }
    void writeBundle(const juce::String& text)
    {
        // A failed ASSERT only leaves this helper, and the calling test goes on. The engine
        // already exists when tests call this, so they rely on the bundle being read at load time
        // and not at construction.
        ASSERT_TRUE(world.resources.getChildFile("eap_mixer.xml").replaceWithText(text));
    }

    // Declared first and so destroyed last: the engine uses the world's resources and bus, and the
    // log uses the engine.
    BlenderWorld world;
    std::unique_ptr<Blender> blender;
    std::unique_ptr<EventLog> log;
};

TEST_F(Engine, TheLoadWritesRoutesStreamsAndCoefficientsOfTheBuiltInDescription)
{
    auto& sim = world.plug(modelD());
    follow(kModelD);

    EXPECT_TRUE(blender->mixerState().descriptionLoaded());
    EXPECT_TRUE(world.notices.alerts.empty());
    for (uint32_t output : {0u, 2u})
        EXPECT_EQ(coefficientRow(sim, output), kLeftRow) << output;
    for (uint32_t output : {1u, 3u})
        EXPECT_EQ(coefficientRow(sim, output), kRightRow) << output;
    // The two stereo mixers take outputs 0 to 3, so the next output must stay untouched.
    EXPECT_EQ(coefficientRow(sim, 4), std::vector<uint32_t>(18, 0));
    for (uint32_t mode = 0; mode < 3; ++mode) {
        EXPECT_EQ(sim.eap_area()->routes(olbin::sim::SimRateMode(mode)), kDirectOutRoutes) << mode;
        const auto streams = sim.eap_area()->streams(olbin::sim::SimRateMode(mode));
        ASSERT_EQ(streams.tx.size(), 1u);
        ASSERT_EQ(streams.rx.size(), 1u);
        EXPECT_EQ(streams.tx[0].audio, 4u);
        EXPECT_EQ(streams.rx[0].audio, 4u);
    }
    const auto& writes = world.device(kModelD).writes;
    // Three router writes and three stream writes, one of each per rate mode, then one coefficient
    // row for each of the four outputs: 10 in all. The groups therefore start at indexes 0, 3 and
    // 6, which the next checks sample.
    ASSERT_EQ(writes.size(), 3u + 3u + 4u);
    EXPECT_EQ(writes[0].kind, RecordedWrite::router);
    EXPECT_EQ(writes[3].kind, RecordedWrite::streams);
    EXPECT_EQ(writes[6].kind, RecordedWrite::mixer);
}

TEST_F(Engine, TheLoadAnnouncesTheLayoutThenTheValues)
{
    world.plug(modelD());
    follow(kModelD);
    // Collects types up to and including layoutComplete, which is the final + 1 in the expected
    // count: 2 * (1 + 16 + 1 + 2) + 1 = 41.
    std::vector<int32_t> layout;
    for (const auto& e : log->events) {
        layout.push_back(e.type);
        if (e.type == layoutComplete)
            break;
    }
    ASSERT_GE(layout.size(), 2u);
    EXPECT_EQ(layout.front(), mixerAdded);
    // Two mixers of 8 channels (added, position), a master position and 2 labels each.
    EXPECT_EQ(layout.size(), 2u * (1 + 16 + 1 + 2) + 1);
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "Analog");
    // Channels are numbered across mixers in the log, so with 8 per mixer index 7 is the last
    // channel of the first one.
    EXPECT_EQ(log->ofType(channelAdded)[7].text, "DAW\nReturn 4");
    EXPECT_EQ(log->ofType(labelAdded)[1].value, 300);
    EXPECT_EQ(log->ofType(mixerDescription)[0].text, "Analog 1/2 Mix");
    EXPECT_EQ(log->ofType(masterPeakIds)[1].value2, 15);
    // Direct out starts switched on, which agrees with the routes expected in kDirectOutRoutes.
    EXPECT_EQ(log->ofType(directOut)[0].value, 1);
    EXPECT_EQ(log->ofType(channelMeterScale).size(), 16u);
}

TEST_F(Engine, ARepeatedCommandSendsNothingToTheDevice)
{
    world.plug(modelD());
    follow(kModelD);
    blender->actionListenerCallback("gain:00+00=60");
    // Shows that the first command did reach the device; otherwise an unchanged transfer count
    // after the second would prove nothing.
    EXPECT_EQ(coefficientRow(world.sim(kModelD), 0)[0], 5488u);
    const size_t before = world.eapTransfers(kModelD, true);
    blender->actionListenerCallback("gain:00+00=60");
    EXPECT_EQ(world.eapTransfers(kModelD, true), before);
}

TEST_F(Engine, TheStateIsSavedUnderTheDeviceKeyAndWinsTheNextTime)
{
    world.plug(modelD());
    follow(kModelD);
    // One change to a coefficient and one to the routes, so that both kinds of state are followed
    // through the file and back.
    blender->actionListenerCallback("gain:00+00=60");
    blender->actionListenerCallback("dirout:00+00=0");
    restart();  // the old engine saves as it goes

    const auto root = juce::parseXML(world.settingsFile());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("name"), "version");
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("val"), "2");
    EXPECT_EQ(root->getChildElement(1)->getStringAttribute("name"), "0a0b0c0001002002");
    EXPECT_NE(root->getChildElement(1)->getChildByName("EAP_DESC"), nullptr);

    world.unplug(kModelD);
    // The new device holds none of the earlier writes, so the values checked below can only come
    // from the saved entry.
    auto& sim = world.plug(modelD());  // a fresh device, as after a power cycle
    follow(kModelD);
    EXPECT_EQ(coefficientRow(sim, 0)[0], 5488u);
    const auto routes = sim.eap_area()->routes(olbin::sim::SimRateMode::low);
    EXPECT_EQ(routes[12], 0x2040u);
    EXPECT_EQ(routes[13], 0x2141u);
}

TEST_F(Engine, SourcesInOrderSettingsBundleDeviceBuiltIn)
{
    // Bundle over built-in: mixer 0 renamed in the bundle (model key, upper case hex).
    const juce::String builtIn = builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4);
    // Matching NAME together with the start of DESCRIPTION limits the replacement to the mixer's
    // own element. The new name then tells which source was used.
    writeBundle(builtIn.replace("NAME=\"Analog\" DESCRIPTION", "NAME=\"Bundle\" DESCRIPTION")
                    .replace("0a0b0c0001000000", "0A0B0C0001000000"));
    world.plug(modelD());
    follow(kModelD);
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "Bundle");
    restart();
    // Settings over bundle: the saved state comes back, also after the bundle changed.
    writeBundle(builtIn.replace("NAME=\"Analog\" DESCRIPTION", "NAME=\"Other\" DESCRIPTION"));
    world.unplug(kModelD);
    world.plug(modelD());
    follow(kModelD);
    // "Other" here would mean that the bundle had won over the saved state.
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "Bundle");
}

TEST_F(Engine, ABundleOfVersionOneOrWithoutVersionIsSkipped)
{
    const juce::String builtIn = builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4)
                                     .replace("NAME=\"Analog\" DESCRIPTION",
                                              "NAME=\"Bundle\" DESCRIPTION");
    for (const juce::String& bundle :
         {builtIn.replace("val=\"2\"", "val=\"1\""),
          builtIn.replace("<VALUE name=\"version\" val=\"2\"/>", "")}) {
        writeBundle(bundle);
        world.plug(modelD());
        follow(kModelD);
        EXPECT_EQ(log->ofType(mixerAdded)[0].text, "Analog");
        world.unplug(kModelD);
        world.settle(*blender);
        // The unplug and settle above have already saved this pass's state. Left in place, that
        // entry would win over the next bundle and give "Analog" even if the bundle were wrongly
        // accepted.
        world.settingsFile().deleteFile();
        restart();
    }
}

TEST_F(Engine, AModelOfFewerThanFourRoutesOrNoReceiverInModeZeroIsNotSaved)
{
    const juce::String builtIn = builtInDescriptionText(pelm::vorl::kDeviceVendorId, 4);
    // The text is cut where mode 1 begins so that the replacements below touch mode 0 alone; the
    // later modes keep their routes and receivers.
    const int mode1 = builtIn.indexOf("<MODE ID=\"1\">");
    const juce::String head = builtIn.substring(0, mode1);
    const juce::String tail = builtIn.substring(mode1);
    for (const juce::String& bundle :
         {head.replace("NUM_ROUTES=\"16\"", "NUM_ROUTES=\"3\"") + tail,
          head.replace("NUM_RX_ISOC_CH=\"1\"", "NUM_RX_ISOC_CH=\"0\"") + tail}) {
        writeBundle(bundle);
        world.plug(modelD());
        follow(kModelD);
        // The description must have loaded, so that the missing entry below comes from the save
        // rule and not from a failed load.
        ASSERT_TRUE(blender->mixerState().descriptionLoaded());
        restart();
        EXPECT_FALSE(world.settingsFile().loadFileAsString().contains(deviceKey(kModelD)));
        world.unplug(kModelD);
        world.settle(*blender);
    }
}

TEST_F(Engine, TheDeviceImageComesBeforeTheBuiltInText)
{
    auto d = eapDevice(6, 0x3003);
    d.flash.images = {{"vorl", 0x30000, 0x30040, std::vector<uint8_t>(0x1000, 0xAA)},
                      {"eap_defaults", 0, 0, {}}};
    std::string text = flashDescriptionText();
    // The description ends at the first NUL. The bytes after it must not reach the XML parser, or
    // the load would fall back to the built-in mixer "HP".
    text.push_back('\0');
    text += "garbage after the end of the text";
    d.flash.images[1].bytes.assign(text.begin(), text.end());
    world.plug(d);
    follow(d.guid);
    ASSERT_FALSE(log->ofType(mixerAdded).empty());
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "Flash");
}

TEST_F(Engine, ARejectedDeviceImageIsReportedAndTheBuiltInUsed)
{
    auto d = eapDevice(6, 0x3003);
    const std::string text =
        juce::String(flashDescriptionText()).replace("NUM_MIXERS=\"2\"", "NUM_MIXERS=\"100\"").toStdString();
    d.flash.images = {{"vorl", 0x30000, 0x30040, std::vector<uint8_t>(0x1000, 0xAA)},
                      {"eap_defaults", 0, 0, {text.begin(), text.end()}}};
    world.plug(d);
    follow(d.guid);
    ASSERT_EQ(world.notices.alerts.size(), 1u);
    // A rejected image raises an alert, unlike a failed read, which is only logged; both end with
    // the built-in text.
    EXPECT_EQ(world.notices.alerts[0],
              "Mixer Panel|The Mixer Settings defaults file in the device is corrupted or "
              "incompatible.\nContact your product manufacturer for support.");
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "HP");
}

TEST_F(Engine, AFlashErrorReadingTheImageIsLoggedAndTheBuiltInUsed)
{
    auto d = eapDevice(6, 0x3003);
    const std::string text = flashDescriptionText();
    d.flash.images = {{"vorl", 0x30000, 0x30040, std::vector<uint8_t>(0x1000, 0xAA)},
                      {"eap_defaults", 0, 0, {text.begin(), text.end()}}};
    olbin::sim::SimLoaderFault fault;
    fault.opcode = pelm::vorl::FL_OP_MEMORY_READ;
    fault.action = olbin::sim::SimLoaderFault::Action::error;
    fault.value = 5;
    d.faults.loader = {fault};
    world.plug(d);
    follow(d.guid);
    ASSERT_EQ(world.notices.lines.size(), 1u);
    // rfind with position 0 tests for a prefix, so the error details after it are left open.
    EXPECT_EQ(world.notices.lines[0].rfind("The mixer description in the device could not be read: ", 0), 0u)
        << world.notices.lines[0];
    EXPECT_TRUE(world.notices.alerts.empty());
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "HP") << "the built-in text of product 6";
}

TEST_F(Engine, AnUndescribedDeviceGetsTheNotFoundAlertAndNoWrite)
{
    auto& sim = world.plug(eapDevice(5, 0x4004));
    follow(sim.guid());
    ASSERT_EQ(world.notices.alerts.size(), 1u);
    EXPECT_EQ(world.notices.alerts[0],
              "Mixer Panel|A Mixer Description was not found,\nor is not compatible.\n\n"
              "Reinstall your software or contact your\nproduct manufacturer for support.");
    EXPECT_EQ(world.eapTransfers(sim.guid(), true), 0u);
    EXPECT_FALSE(blender->mixerState().descriptionLoaded());
}

// Mended: the model stayed loaded after an unmount, so the next device whose load failed was
// written the old device's routes and coefficients and saved under its own key with them.
TEST_F(Engine, AfterAnUnplugAnUndescribedDeviceGetsNothingOfTheOldOne)
{
    world.plug(modelD());
    follow(kModelD);
    world.unplug(kModelD);
    // The engine lets go of the device during the unplug itself, while the clear event waits for
    // the deferred work that settle runs.
    EXPECT_EQ(blender->followedGuid(), 0u);
    world.settle(*blender);
    EXPECT_EQ(log->ofType(mixersCleared).size(), 1u);

    auto& other = world.plug(eapDevice(5, 0x4004));
    follow(other.guid());
    EXPECT_EQ(world.eapTransfers(other.guid(), true), 0u);
    EXPECT_EQ(coefficientRow(other, 0), std::vector<uint32_t>(18, 0));
    // Deleting the engine makes it save, which is when the old model could have ended up under the
    // second device's key.
    restart();
    const auto root = juce::parseXML(world.settingsFile());
    ASSERT_NE(root, nullptr);
    for (const auto* value : root->getChildIterator())
        EXPECT_NE(value->getStringAttribute("name"), deviceKey(other.guid()));
    EXPECT_NE(root->getChildByAttribute("name", deviceKey(kModelD)), nullptr)
        << "the unplugged device's state was saved";
}

TEST_F(Engine, UnmountHandsItsSaveToTheMessageThread)
{
    world.plug(modelD());
    follow(kModelD);
    // Removes whatever the load wrote, so that a file found later must come from the unmount's
    // save.
    world.settingsFile().deleteFile();
    world.unplug(kModelD);
    EXPECT_FALSE(world.settingsFile().existsAsFile()) << "nothing saved inside unmount";
    world.settle(*blender);
    EXPECT_TRUE(world.settingsFile().existsAsFile());
}

// The model closing its devices before the window deletes the engine: the save the unmount handed
// over was lost with the deferred work.
TEST_F(Engine, TheEngineDeletedBeforeTheDeferredWorkStillSavesTheUnmountedDevice)
{
    world.plug(modelD());
    follow(kModelD);
    world.settingsFile().deleteFile();
    // No settle follows on purpose: the save is still pending when the engine is deleted, and its
    // destructor has to carry it out.
    world.unplug(kModelD);
    log.reset();
    blender.reset();
    ASSERT_TRUE(world.settingsFile().existsAsFile());
    EXPECT_TRUE(world.settingsFile().loadFileAsString().contains(deviceKey(kModelD)));
}

TEST_F(Engine, SwitchingDevicesSavesClearsAndLoadsTheNewOne)
{
    world.plug(modelD());
    auto& f = world.plug(eapDevice(6, 0x3003));
    follow(kModelD);
    // Dropping the first load's events makes index 0 the first event of the switch, which must be
    // the clear, ahead of any new mixer.
    log->events.clear();
    follow(f.guid());
    ASSERT_FALSE(log->events.empty());
    EXPECT_EQ(log->events[0].type, mixersCleared);
    EXPECT_EQ(log->ofType(mixersCleared).size(), 1u);
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "HP");
    const auto root = juce::parseXML(world.settingsFile());
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->getChildByAttribute("name", deviceKey(kModelD)), nullptr);
}

TEST_F(Engine, FollowingTheSameOrAnUnlistedDevice)
{
    world.plug(modelD());
    follow(kModelD);
    const size_t events = log->events.size();
    follow(kModelD);
    EXPECT_EQ(log->events.size(), events) << "the same GUID changes nothing";
    follow(0x0a0b0c00ffffffffull);
    EXPECT_EQ(blender->followedGuid(), 0u);
    // Both events date from the first load, one for each mixer of that device.
    EXPECT_EQ(log->ofType(mixerAdded).size(), 2u) << "no load";
}

TEST_F(Engine, ADeviceWithoutEapIsNeverAsked)
{
    auto d = eapDevice(1, 0x1001);
    d.device_flags = 0;
    d.eap.reset();
    auto& sim = world.plug(d);
    follow(sim.guid());
    EXPECT_EQ(world.eapTransfers(sim.guid(), false), 0u);
    EXPECT_TRUE(log->events.empty());
    EXPECT_TRUE(world.notices.alerts.empty());
}

TEST_F(Engine, AClockRateChangeSendsAndWritesNothing)
{
    world.plug(modelD());
    follow(kModelD);
    const size_t events = log->events.size();
    const size_t writes = world.device(kModelD).writes.size();
    {
        // The lock is held just for the notification and released at the end of the scope, before
        // settle runs the deferred work.
        pelm::vorl::base_guard hold(&pelm::vorl::s_root_base);
        world.device(kModelD).clock_rate_changed();
    }
    world.settle(*blender);
    EXPECT_EQ(log->events.size(), events);
    EXPECT_EQ(world.device(kModelD).writes.size(), writes);
}

TEST_F(Engine, AnUnreadableSettingsFileIsKeptAsideAndTheBuiltInUsed)
{
    world.settingsFile().getParentDirectory().createDirectory();
    // The text breaks off inside a tag, so it cannot be parsed as XML.
    ASSERT_TRUE(world.settingsFile().replaceWithText("<?xml version=\"1.0\"?>\n<PROPERTIES>\n<VAL"));
    world.plug(modelD());
    follow(kModelD);
    EXPECT_TRUE(world.settingsFile().getSiblingFile("OlbinFirewire.eap.settings.unreadable")
                    .existsAsFile());
    EXPECT_EQ(world.notices.lines.size(), 1u);
    EXPECT_EQ(log->ofType(mixerAdded)[0].text, "Analog");
}

TEST_F(Engine, ASettingsEntryWithAHundredMixersIsSkipped)
{
    world.plug(modelD());
    follow(kModelD);
    blender->actionListenerCallback("gain:00+00=60");
    restart();
    // As in a new process: the settings file is read again from disk.
    delete EapProperties::getInstance();
    const juce::String saved = world.settingsFile().loadFileAsString();
    // Without this check, a changed attribute format would turn the replacement into a no-op and
    // leave a valid entry in the file.
    ASSERT_TRUE(saved.contains("NUM_MIXERS=\"2\""));
    world.settingsFile().replaceWithText(saved.replace("NUM_MIXERS=\"2\"", "NUM_MIXERS=\"100\""));
    world.unplug(kModelD);
    auto& sim = world.plug(modelD());
    follow(kModelD);
    EXPECT_EQ(coefficientRow(sim, 0)[0], 16384u) << "the built-in, not the saved gain";
}

TEST_F(Engine, ASettingsFileThatCannotBeWrittenWarnsTwiceAndSavesNothing)
{
    world.settingsFile().createDirectory();  // a folder where the file should be
    world.plug(modelD());
    follow(kModelD);
    ASSERT_EQ(world.notices.alerts.size(), 2u);
    // Compares 39 characters, exactly the length of the expected text, and leaves the rest of the
    // message open.
    EXPECT_EQ(world.notices.alerts[0].substr(0, 39), "OlbinFirewire - Unable to save settings");
    EXPECT_EQ(world.notices.alerts[1],
              "Mixer Panel|Mixer Settings will not be saved due to write permissions.\n"
              "Reinstall your software or contact your product manufacturer for support.");
    EXPECT_TRUE(blender->mixerState().descriptionLoaded());
}

// Mended: a modal alert inside the load ran a nested loop that re-entered the deferred work.
TEST_F(Engine, WorkTriggeredDuringTheLoadsAlertRunsInAPassOfItsOwn)
{
    // Stands in for a modal dialog: while the load is still inside showWarning, it unplugs the
    // device and delivers the async update itself, then notes whether a clear got through.
    class Reentering : public MixerAlertSink {
    public:
        void showWarning(const juce::String&, const juce::String&) override
        {
            // The flag drops before the body runs, so a further alert raised from inside it cannot
            // recurse.
            if (std::exchange(once, false)) {
                world->unplug(guid);
                // The modal loop delivers the update the unmount triggered.
                blender->handleAsyncUpdate();
                clearedInside = log->ofType(mixersCleared).size();
            }
        }
        BlenderWorld* world;
        Blender* blender;
        EventLog* log;
        uint64_t guid;
        bool once = true;
        // A value no run would produce: if the sink is never called, 99 stays and the check for 0
        // fails.
        size_t clearedInside = 99;
    } reentering;
    auto& sim = world.plug(eapDevice(5, 0x4004));  // its load ends in the not-found alert
    reentering.world = &world;
    reentering.blender = blender.get();
    reentering.log = log.get();
    reentering.guid = sim.guid();
    setMixerAlertSink(&reentering);
    follow(sim.guid());
    // The sink is a local object, so the world's own is put back before it goes out of scope and
    // before TearDown deletes the engine.
    setMixerAlertSink(&world.notices);
    EXPECT_EQ(reentering.clearedInside, 0u) << "the clear did not run inside the load";
    EXPECT_EQ(log->ofType(mixersCleared).size(), 1u) << "it ran in the pass after";
}

}  // namespace
}  // namespace mixer_test
