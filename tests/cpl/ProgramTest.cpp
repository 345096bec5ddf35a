// OlbinFirewireCpl as a program: start-up alerts, the screenshot mode's files, the settings file
// after quit, bad resources and settings, a second instance, no display, a simulated computer
// that goes away. Each test gives the program its own HOME and resources folder.
#include "tests/cpl/ProgramRun.h"
#include "tests/pal/StandInDriver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <thread>

namespace olbin::cpl::test {
namespace {

constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;
constexpr uint64_t kRackGuid = 0x0a0b0c0001002002ull;
// Start-up settles in well under this on the machines we run on; the program's own limit is 10 s.
constexpr int kRunLimitMs = 30000;

// Checks the condition before the deadline, so it is tried at least once even with a limit of 0.
// It sleeps between tries and runs no message loop, which suits conditions on files and other
// processes.
bool eventually(const std::function<bool()>& condition, int limit_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct PanelRun {
    int status;
    std::string err;
};

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        // createTempFile only picks an unused name; the folder itself is made by the next line.
        root = juce::File::createTempFile("cpl-program");
        root.createDirectory();
        home = root.getChildFile("home");
        home.createDirectory();
        resources = root.getChildFile("Resources");
        // The resources are copied, so a test may change or delete them without touching the
        // build's own.
        juce::File(OLBIN_CPL_RESOURCES_DIR).copyDirectoryTo(resources);
        // The shots folder isn't created here; the program has to make it.
        shots = root.getChildFile("shots");
    }
    ~ProgramTest() override { root.deleteRecursively(); }

    std::map<std::string, std::string> environment(const std::string& socket) const {
        return {{"HOME", home.getFullPathName().toStdString()},
                {"OLBIN_CPL_RESOURCES", resources.getFullPathName().toStdString()},
                {"OLBIN_SIMHOST_SOCKET", socket}};
    }
    // Entries in extra win over the standard environment, and an empty value removes the variable.
    // Each call reuses panel.out and panel.err, truncating them, so a test that starts a second
    // program beside this one gives it other file names.
    Process panel(const std::vector<std::string>& arguments, const std::string& socket,
                  std::map<std::string, std::string> extra = {}) const {
        auto env = environment(socket);
        for (const auto& [name, value] : extra)
            env[name] = value;
        // The Process is constructed directly in the caller's variable. A copy would be a second
        // owner of the same pid, and its destructor would kill the child.
        return Process(OLBIN_CPL_BINARY, arguments, env, path("panel.out"), path("panel.err"));
    }
    PanelRun screenshots(const std::string& socket, std::map<std::string, std::string> extra = {}) const {
        auto run = panel({"--screenshots", shots.getFullPathName().toStdString()}, socket, std::move(extra));
        // Standard error is read only after the wait, when the program has ended and its output is
        // complete. A run that exceeds the limit is killed and reports -1.
        const int status = run.wait(kRunLimitMs);
        return {status, read_text(path("panel.err"))};
    }
    std::string path(const std::string& name) const { return root.getChildFile(name).getFullPathName().toStdString(); }
    // Nothing creates this path inside the test's folder, so the program finds no simulated
    // computer there.
    std::string noSocket() const { return path("nothing-listens-here"); }
    // A missing or unreadable windows.json gives an empty var whose size is 0, so tests check the
    // size of the list before going through it.
    juce::var windows() const { return juce::JSON::parse(shots.getChildFile("windows.json")); }
    juce::File settingsFile() const { return home.getChildFile(".OlbinFirewire/OlbinFirewire.settings"); }
    // Returns an empty string when the file is missing, isn't valid XML or has no such entry. The
    // text holds x, y, width and height, separated by spaces.
    juce::String storedPosition() const {
        auto xml = juce::XmlDocument::parse(settingsFile());
        if (xml == nullptr)
            return {};
        for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
            if (value->getStringAttribute("name") == "mainWindowPos")
                return value->getStringAttribute("val");
        return {};
    }

    juce::File root, home, resources, shots;
};

// olbin-simhost with the default configuration, serving a socket of the test's own.
class SimHost {
public:
    // The members are initialised in the order they are declared: socket has to come before
    // process, which takes it for the child's environment.
    explicit SimHost(const std::string& base)
        : socket(base + "/simhost.sock"),
          process(OLBIN_SIMHOST_BINARY, {"--config", std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json", "--serve"},
                  {{"OLBIN_SIMHOST_SOCKET", socket}}, base + "/simhost.out", base + "/simhost.err"),
          out(base + "/simhost.out") {
        // Waits up to 10 seconds for the host to print "serving", so no panel is started against a
        // socket that isn't ready. Tests assert the flag before going on.
        serving = eventually([&] { return read_text(out).find("serving") != std::string::npos; });
    }
    std::string socket;
    Process process;
    std::string out;
    bool serving = false;
};

// What the program itself wrote on standard error: a debug build of JUCE adds its banner.
std::string ownOutput(const std::string& err) {
    juce::StringArray lines;
    lines.addLines(juce::String(err));
    juce::String own;
    // Blank lines are dropped along with the banner, and each remaining line gets one newline, so
    // a single message compares as its text plus "\n".
    for (const auto& line : lines)
        if (line.isNotEmpty() && !line.startsWith("JUCE v"))
            own << line << "\n";
    return own.toStdString();
}

juce::StringArray alertLines(const std::string& err) {
    juce::StringArray lines;
    lines.addLines(juce::String(err));
    juce::StringArray alerts;
    // Each alert is expected on one line of its own, with its line breaks written as a backslash
    // and an n; that is why the expected texts contain "\\n".
    for (const auto& line : lines)
        if (line.startsWith("alert: "))
            alerts.add(line);
    return alerts;
}

TEST_F(ProgramTest, WithoutASimulatedComputerTheDriverAlertsComeAndTheProgramEnds) {
    const auto run = screenshots(noSocket());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(alertLines(run.err).joinIntoString("|"),
              "alert: Driver error: System resource exhausted\\n\\nCheck the driver configuration or device connections."
              "|alert: Driver not found.\\n\\nPlease check the driver configuration.");
    // Each alert gets its own numbered picture, in the order the alerts came.
    EXPECT_TRUE(shots.getChildFile("alert-1.png").existsAsFile());
    EXPECT_TRUE(shots.getChildFile("alert-2.png").existsAsFile());
}

struct StandInCase {
    const char* name;
    uint64_t api_version;
    bool emptyBusToo;  // a second bus without devices
    bool devices;      // the first bus lists devices
    // The expected alert lines joined with "|"; an empty text means no alert.
    const char* alerts;
};

class StandInProgramTest : public ProgramTest, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(StandInProgramTest, StartUpAlertsFollowWhatTheDriverLists) {
    const auto& c = GetParam();
    // The driver lives in this process and must outlast the run, since the panel connects to its
    // socket.
    pal::test::StandInDriver driver;
    pal::test::StandInRecords records;
    records.api_version = c.api_version;
    records.config = c.devices ? pal::test::standin_config({{kDeskGuid, "Desk Model A", 1, 0}})
                               : pal::test::standin_config({});
    driver.publish(records);
    // Each publish adds a service that the panel sees as a bus of its own, so this one is a second
    // bus.
    if (c.emptyBusToo) {
        pal::test::StandInRecords empty;
        empty.config = pal::test::standin_config({});
        driver.publish(empty);
    }
    const auto run = screenshots(driver.socket_path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Comparing the joined text checks the number and the order of the alerts as well as their
    // wording.
    EXPECT_EQ(alertLines(run.err).joinIntoString("|"), c.alerts) << run.err;
}

// 4101 passes the version check and 4100 fails it. With 4100 the listed device makes no
// difference, since both alerts concern the driver.
const StandInCase standInCases[] = {
    {"bus_without_devices", 4101, false, false, "alert: No devices found.\\n\\nConnect device(s)."},
    {"driver_version_4100", 4100, false, true,
     "alert: Error: Driver version mismatch\\n\\nThis application requires driver version 4.2.1\\n\\n"
     "Please check the driver configuration.|alert: Driver not found.\\n\\nPlease check the driver configuration."},
    {"two_buses_one_empty", 4101, true, true, "alert: No devices found.\\n\\nConnect device(s)."},
    {"one_bus_with_devices", 4101, false, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, StandInProgramTest, ::testing::ValuesIn(standInCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bright pixels of a heading's text inside an area of the picture.
int brightPixels(const juce::Image& image, juce::Rectangle<int> area) {
    int count = 0;
    // The right and bottom edges are exclusive: {250, 38, 200, 20} covers x from 250 to 449 and y
    // from 38 to 57.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
    return count;
}

TEST_F(ProgramTest, ScreenshotsPictureEveryTabAndTheLogAndTheSettingsKeepThePosition) {
    // Declared before the run, so the host serves until the test ends and is killed by its Process
    // member.
    SimHost simhost(root.getFullPathName().toStdString());
    ASSERT_TRUE(simhost.serving);
    const auto run = screenshots(simhost.socket);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(alertLines(run.err).isEmpty()) << run.err;

    // The build's cpl.defs switches the "System" tab and the three optional device pages on; the
    // Rack Model D's two mixer tabs are pictured after its selection, each at its mixer's width.
    const auto list = windows()["windows"];
    // The order is that of the list: indexes 0 to 2 are the bus window's tabs, 3 to 6 the device
    // pages, 7 and 8 the mixer tabs and 9 the event log.
    const char* files[] = {"main-Bus.png", "main-System.png", "main-Info.png", "main-General.png",
                           "main-Firmware-Loader.png", "main-Firmware-Utils.png", "main-Test.png",
                           "main-Rack-Model-D-Analog.png", "main-Rack-Model-D-S-PDIF.png", "eventlog.png"};
    constexpr int count = 10;
    ASSERT_EQ(list.size(), count);
    for (int i = 0; i < count; ++i) {
        const bool log = i == count - 1;
        const bool mixer = i == 7 || i == 8;
        // The log is tested first, then the mixers: index 9 gives 540, 7 and 8 give 770, and the
        // rest give 700. The height follows the same pattern.
        const int width = log ? 540 : mixer ? 770 : 700;
        const int height = log ? 590 : mixer ? 700 : 640;
        EXPECT_EQ(list[i]["file"].toString(), files[i]);
        EXPECT_EQ(static_cast<int>(list[i]["width"]), width);
        EXPECT_EQ(static_cast<int>(list[i]["height"]), height);
        // The size is checked in the PNG as well as in windows.json, so a wrong picture can't hide
        // behind a right description.
        const auto image = juce::ImageFileFormat::loadFrom(shots.getChildFile(files[i]));
        ASSERT_TRUE(image.isValid()) << files[i];
        EXPECT_EQ(image.getWidth(), width);
        EXPECT_EQ(image.getHeight(), height);
    }
    const char* deviceTabs[] = {"General", "Firmware Loader", "Firmware Utils", "Test"};
    // The device pages start at index 3, so i = 2 reads entry 5 for "Firmware Utils". The full set
    // of tab names is read from entry 3 alone.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[3 + i]["tab"].toString(), deviceTabs[i]);
        EXPECT_EQ(list[3]["tabs"][i].toString(), deviceTabs[i]);
    }
    EXPECT_EQ(list[3]["tabs"].size(), 4);
    EXPECT_EQ(list[0]["title"].toString(), "Olbin Firewire IO");
    EXPECT_EQ(list[0]["tab"].toString(), "Bus");
    EXPECT_EQ(list[1]["tab"].toString(), "System");
    EXPECT_EQ(list[2]["tab"].toString(), "Info");
    EXPECT_EQ(list[0]["tabs"][0].toString(), "Bus");
    EXPECT_EQ(list[0]["tabs"][1].toString(), "System");
    EXPECT_EQ(list[0]["tabs"][2].toString(), "Info");
    EXPECT_EQ(list[0]["tabs"].size(), 3);
    EXPECT_EQ(list[7]["tab"].toString(), "Analog");
    EXPECT_EQ(list[8]["tab"].toString(), "S/PDIF");
    // Six tabs: the four device pages and the two mixer tabs.
    EXPECT_EQ(list[7]["tabs"].size(), 6);
    EXPECT_EQ(list[count - 1]["title"].toString(), "Event Log window");

    // "Global Settings" and "Device Settings" in white on their headings (below the title bar).
    const auto main = juce::ImageFileFormat::loadFrom(shots.getChildFile("main-Bus.png"));
    EXPECT_GT(brightPixels(main, {250, 38, 200, 20}), 40);
    EXPECT_GT(brightPixels(main, {250, 218, 200, 20}), 40);
    // An area beside the second heading, in the same rows, must hold no bright pixel. It shows
    // that the counts above come from text and not from a light background.
    EXPECT_EQ(brightPixels(main, {20, 218, 200, 20}), 0);
    // The two toggles' texts on the "System" tab, in white beside "Scan now".
    const auto system = juce::ImageFileFormat::loadFrom(shots.getChildFile("main-System.png"));
    EXPECT_GT(brightPixels(system, {170, 124, 160, 16}), 40);
    EXPECT_GT(brightPixels(system, {170, 161, 150, 16}), 40);

    // Only the size is fixed here; the leading space makes sure that 700 is a whole number and not
    // the end of a longer one.
    EXPECT_TRUE(storedPosition().endsWith(" 700 640")) << storedPosition();
}

struct SettingsCase {
    const char* name;
    const char* stored; // null: no settings file
    const char* afterQuit;
};

class SettingsProgramTest : public ProgramTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsProgramTest, ThePositionIsRestoredAndTheSizeAlwaysStoredAs700By640) {
    const auto& c = GetParam();
    // The folder has to be made first, because the program hasn't run yet in this HOME.
    if (c.stored != nullptr) {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText(c.stored);
    }
    // No simulated computer is needed: the driver alerts come, but the program still ends normally
    // and stores its position.
    const auto run = screenshots(noSocket());
    EXPECT_EQ(run.status, 0) << run.err;
    // The screen is 1280 x 1024; a centred 700 x 640 window lies at 290, 192.
    EXPECT_EQ(storedPosition(), c.afterQuit) << run.err;
}

// A readable position keeps its x and y while its size is replaced: "120 80 900 700" becomes "120
// 80 700 640". Without a usable position the window is centred: (1280 - 700) / 2 = 290 and (1024 -
// 640) / 2 = 192.
const SettingsCase settingsCases[] = {
    {"none", nullptr, "290 192 700 640"},
    {"position_and_other_size",
     "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"mainWindowPos\" val=\"120 80 900 700\"/></PROPERTIES>",
     "120 80 700 640"},
    {"junk_file", "not a settings file <<<", "290 192 700 640"},
    {"junk_position", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"mainWindowPos\" val=\"far away\"/></PROPERTIES>",
     "290 192 700 640"},
};

INSTANTIATE_TEST_SUITE_P(Table, SettingsProgramTest, ::testing::ValuesIn(settingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResourcesCase {
    const char* name;
    const char* defs; // null: the resources folder is empty
};

class ResourcesProgramTest : public ProgramTest, public ::testing::WithParamInterface<ResourcesCase> {};

TEST_P(ResourcesProgramTest, MissingOrJunkResourcesGiveTheBuiltInTabsAndNoAlert) {
    pal::test::StandInDriver driver;
    pal::test::StandInRecords records;
    records.config = pal::test::standin_config({{kDeskGuid, "Desk Model A", 1, 0}, {kRackGuid, "Rack Model D", 1, 1}});
    driver.publish(records);
    // Takes away the copy made by the fixture and puts an empty folder in its place, so the folder
    // exists but holds no defaults.
    resources.deleteRecursively();
    resources.createDirectory();
    if (GetParam().defs != nullptr)
        resources.getChildFile("cpl.defs").replaceWithText(GetParam().defs);
    const auto run = screenshots(driver.socket_path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(alertLines(run.err).isEmpty()) << run.err;
    const auto list = windows()["windows"];
    ASSERT_GE(list.size(), 1);
    // Two tabs mean that "System" is absent, as it is unless the defaults switch it on.
    EXPECT_EQ(list[0]["tabs"].size(), 2);
    EXPECT_EQ(list[0]["tabs"][0].toString(), "Bus");
    EXPECT_EQ(list[0]["tabs"][1].toString(), "Info");
}

// The junk text asks for the "System" tab but breaks off before its elements are closed. Seeing
// only two tabs shows that nothing was taken from the broken file.
const ResourcesCase resourcesCases[] = {
    {"empty_folder", nullptr},
    {"junk_defaults", "<PROPERTIES><VALUE name=\"showSystem\" val=\"1\"/"},
};

INSTANTIATE_TEST_SUITE_P(Table, ResourcesProgramTest, ::testing::ValuesIn(resourcesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, ASecondInstanceSaysSoAndExitsWithOne) {
    auto first = panel({}, noSocket());
    const auto socket = home.getChildFile(".OlbinFirewire/OlbinFirewireCpl.socket");
    // The socket file shows that the first instance holds the channel. Starting the second one
    // earlier would leave open which of them comes first.
    ASSERT_TRUE(eventually([&] { return socket.exists(); })) << read_text(path("panel.err"));
    // The second run shares the first one's HOME, and so its channel, but writes to its own output
    // files so the first one's stay intact.
    auto second = Process(OLBIN_CPL_BINARY, {}, environment(noSocket()), path("second.out"), path("second.err"));
    EXPECT_EQ(second.wait(kRunLimitMs), 1);
    EXPECT_EQ(ownOutput(read_text(path("second.err"))), "OlbinFirewireCpl is already running.\n");
    // The refused start must not disturb the instance that was already there.
    EXPECT_TRUE(first.running());
}

TEST_F(ProgramTest, AChannelLeftByAPanelThatEndedIsTakenOver) {
    const auto socket = home.getChildFile(".OlbinFirewire/OlbinFirewireCpl.socket");
    // bind creates the socket file but not the folder it lies in.
    socket.getParentDirectory().createDirectory();
    // A socket file nobody listens on, as a panel that was killed leaves it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short of the end, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket.getFullPathName().toRawUTF8(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding without listening and then closing leaves the file on disk with nobody behind it, so
    // a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(socket.exists());
    const auto run = screenshots(noSocket());
    EXPECT_EQ(run.status, 0) << run.err;
    // The two usual driver alerts show that the program went through its normal start-up instead
    // of taking the old file for a running instance.
    EXPECT_EQ(alertLines(run.err).size(), 2) << run.err;
    // The program removes its socket file when it quits, so the next start finds none.
    EXPECT_FALSE(socket.exists());
}

TEST_F(ProgramTest, WithoutADisplayItExitsWithOneAndSaysWhy) {
    // The empty value makes Process remove DISPLAY from the child's environment instead of setting
    // it to an empty text.
    auto run = panel({}, noSocket(), {{"DISPLAY", ""}});
    EXPECT_EQ(run.wait(kRunLimitMs), 1);
    EXPECT_EQ(ownOutput(read_text(path("panel.err"))), "OlbinFirewireCpl needs an X display: DISPLAY is not set.\n");
}

TEST_F(ProgramTest, AnUnwritablePictureFolderEndsItWithOneLine) {
    // An ordinary file stands where the parent folder would have to be, so the picture folder
    // can't be created, whatever the user's rights.
    const auto blocker = root.getChildFile("file-not-folder");
    blocker.replaceWithText("x");
    auto run = panel({"--screenshots", blocker.getChildFile("shots").getFullPathName().toStdString()}, noSocket());
    EXPECT_EQ(run.wait(kRunLimitMs), 1);
    const auto err = juce::String(ownOutput(read_text(path("panel.err"))));
    EXPECT_TRUE(err.startsWith("OlbinFirewireCpl: cannot write pictures to ")) << err;
    // The first newline is also the last character, so the output is exactly one line.
    EXPECT_EQ(err.indexOfChar('\n'), err.length() - 1);
}

TEST_F(ProgramTest, KillingTheSimulatedComputerLeavesThePanelUp) {
    SimHost simhost(root.getFullPathName().toStdString());
    ASSERT_TRUE(simhost.serving);
    auto running = panel({}, simhost.socket);
    // Gives the panel time to start and connect, so the host goes away under a running panel and
    // not during its start-up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(running.running()) << read_text(path("panel.err"));
    // SIGKILL leaves the host no chance to close its connections in an orderly way; the wait that
    // follows reaps it.
    simhost.process.kill_now(SIGKILL);
    simhost.process.wait(5000);
    // Leaves time for the panel to notice the loss, so a crash caused by it would show in the next
    // check.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(running.running()) << read_text(path("panel.err"));
    // It still answers its own channel: a second start finds it.
    auto second = Process(OLBIN_CPL_BINARY, {}, environment(simhost.socket), path("second.out"), path("second.err"));
    // Exit status 1 is how a second instance ends when the first one answers, so this shows that
    // the panel still responds and isn't merely alive.
    EXPECT_EQ(second.wait(kRunLimitMs), 1);
}

} // namespace
} // namespace olbin::cpl::test
