/*
 * Gives each test a simulator process of its own and the device model connected to it. The
 * constructor installs defaults, look and log; startSimHost() then launches the process, waits for
 * its devices, and only afterwards creates the model, which finds the socket through the
 * environment. simctl() reaches the same socket from a separate process, so it can check or change
 * devices independently of the model. One temporary folder holds the socket, the output files and
 * any changed configuration. Shutdown runs the other way round: the model closes first, then the
 * simulator ends. The environment variables and the default objects are process-wide, so tests in
 * one process cannot overlap.
 */
#include "tests/cpl/firmware/PanelOnSimHost.h"

#include "app/ContentComp.h"
#include "settings/BuiltInDefaults.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace olbin::cpl::test {
namespace {

// JUCE ignores X errors only in a standalone application; without a window manager the first
// top-level window (a progress window, the log window) raises one, and Xlib's own handler would
// end the process. So this process counts as one.
juce::JUCEApplicationBase* noApplication() {
    // Nothing is ever created here: JUCE takes the mere presence of a createInstance function as
    // the sign of a standalone application.
    return nullptr;
}

struct JuceEnvironment : ::testing::Environment {
    void SetUp() override {
        // Has to be set before the initialiser starts JUCE's GUI side on the next line.
        juce::JUCEApplicationBase::createInstance = &noApplication;
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// createTempFile only picks an unused name; the folder itself is made here. As root is the first
// member initialised, the resources variable is set before the other members are constructed.
juce::File makeRoot() {
    auto folder = juce::File::createTempFile("cpl-device");
    folder.createDirectory();
    folder.getChildFile("Resources").createDirectory();
    ::setenv("OLBIN_CPL_RESOURCES", folder.getChildFile("Resources").getFullPathName().toRawUTF8(), 1);
    return folder;
}

} // namespace

int ScriptedDialogs::ask(const Dialogs::Alert& alert) {
    // Recorded before an answer is looked up, so alerts without a queued answer are counted too.
    texts.add(alert.text);
    if (answers.empty())
        return 0;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

juce::File ScriptedDialogs::choose(const Dialogs::FileRequest& request) {
    fileTitles.add(request.title);
    return chosen;
}

juce::File writeFirmware(const juce::File& folder, const juce::String& name, size_t length, const char* vendor,
                         const char* product, const char* major, const char* minor) {
    std::string bytes(length, '\0');
    // The final OR makes every byte odd and so never zero: i = 2 gives 262, then 263, stored as 7.
    // The i / 977 term shifts the sequence so that it does not simply repeat every 256 bytes.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char((i * 131 + i / 977) | 1);
    if (vendor != nullptr) {
        // The marker, then six fields: SDK major, SDK minor, vendor, product, major, minor.
        std::string record = "56448A3A-77AB-4631-A34D-5CD917EE4B24";
        // Pads a text with zero bytes to its fixed width, and would cut a longer one: "a0b0c" in
        // width 7 is followed by two zeros.
        auto field = [&](const std::string& text, size_t width) {
            std::string cell = text;
            cell.resize(width, '\0');
            record += cell;
        };
        field("3", 5);
        field("1", 5);
        field(vendor, 7);
        field(product, 4);
        field(major, 5);
        field(minor, 5);
        // The marker's 36 characters and 31 bytes of fields fill bytes 1001 to 1067, with a space
        // on either side at 1000 and 1068. A file with a record therefore needs at least 1069
        // bytes to keep its requested length; below 1000, replace throws.
        bytes.replace(1000, 1, " ");
        bytes.replace(1001, record.size(), record);
        bytes.replace(1001 + record.size(), 1, " ");
    }
    const auto file = folder.getChildFile(name);
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is returned.
    std::ofstream(file.getFullPathName().toStdString(), std::ios::binary) << bytes;
    return file;
}

PanelOnSimHost::PanelOnSimHost() : root(makeRoot()) {
    holder.setNames("cpl", "defs");
    writeBuiltInDefaults(*holder.getFallback());
    // Written after the built-in defaults so that these values replace theirs.
    for (const char* key : {"showSimpleTab", "showAdvancedTab", "showTestTab"})
        holder.getFallback()->setValue(key, "1");
    holder.getFallback()->setValue("defaultFrmwSector", "vorl");
    setDefaultsHolder(&holder);
    lookAndFeel.loadColours();
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    log = std::make_unique<LogLines>();
}

// The model closes before the simulator it talks to is ended; after stopWithReport() it is already
// gone and that step is skipped. The default look and the defaults holder are members of this
// object, so the global pointers to them are cleared before they are destroyed.
PanelOnSimHost::~PanelOnSimHost() {
    if (!system.empty())
        system->close_all();
    system = {};
    simhost.reset();
    log.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    setDefaultsHolder(nullptr);
    root.deleteRecursively();
    ::unsetenv("OLBIN_CPL_RESOURCES");
    ::unsetenv("OLBIN_SIMHOST_SOCKET");
}

std::string PanelOnSimHost::configWithDeskExtras(const std::string& extra) {
    std::ifstream in(std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json");
    auto config = nlohmann::json::parse(in);
    const auto members = nlohmann::json::parse(extra);
    // A member that the device already has is replaced whole, not merged. The change goes to a
    // copy in the test's folder, and the shared default.json stays as it is.
    for (const auto& [key, value] : members.items())
        config["devices"][0][key] = value;
    const auto file = root.getChildFile("config.json").getFullPathName().toStdString();
    std::ofstream(file) << config.dump();
    return file;
}

void PanelOnSimHost::startSimHost(const std::string& config, Connect connect, size_t devices) {
    const auto base = root.getFullPathName().toStdString();
    socket = base + "/simhost.sock";
    const auto file = config.empty() ? std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json" : config;
    simhost = std::make_unique<Process>(OLBIN_SIMHOST_BINARY,
                                        std::vector<std::string>{"--config", file, "--serve", "--report"},
                                        std::map<std::string, std::string>{{"OLBIN_SIMHOST_SOCKET", socket}},
                                        base + "/simhost.out", base + "/simhost.err");
    // The word may appear on either output stream, so both files are searched.
    ASSERT_TRUE(pumpUntil([&] { return read_text(base + "/simhost.out").find("serving") != std::string::npos
                                    || read_text(base + "/simhost.err").find("serving") != std::string::npos; },
                          10000));
    // The model comes to a computer whose devices have settled, unless the test asks otherwise.
    ASSERT_TRUE(connect == Connect::whileBooting || pumpUntil([&] {
        // An unreadable or incomplete answer counts as not ready and is asked for again.
        const auto status = nlohmann::json::parse(simctl({"status"}), nullptr, false);
        if (status.is_discarded() || !status.contains("devices") || status["devices"].size() != devices)
            return false;
        // Only a device in state 1 with a lock status of 0 holds up the settled case; for listed,
        // the right number of devices is enough.
        for (const auto& entry : status["devices"])
            if (connect == Connect::settled && entry.value("state", 0) == 1 && entry.value("lock_status", 0) == 0)
                return false;
        return true;
    }, 40000));
    ::setenv("OLBIN_SIMHOST_SOCKET", socket.c_str(), 1);
    // The socket variable was set just before, because the model must find this test's simulator
    // when it is created and updated.
    system = ContentComp::createSystem();
    system->update();
    ASSERT_TRUE(pumpUntil([&] {
        auto* bus = firstBus();
        if (bus == nullptr)
            return false;
        pelm::vorl::base_guard guard(bus);
        return bus->m_devices.size() == devices;
    }, 40000));
    // The right device count does not yet mean that the desk's application record and nickname
    // have been read.
    ASSERT_TRUE(waitForDevice(kDeskGuid));
}

// Null without a system or before the first bus appears, so polling code can call it at any time.
// The guard covers only the lookup; the returned pointer is valid only as long as the system keeps
// that bus.
event_bus* PanelOnSimHost::firstBus() {
    if (system.empty())
        return nullptr;
    pelm::vorl::base_guard guard(system.get());
    return system->m_buses.empty() ? nullptr : system->m_buses.front().get();
}

pelm::vorl::reference<event_device> PanelOnSimHost::device(uint64_t guid) {
    auto* bus = firstBus();
    return bus == nullptr ? pelm::vorl::reference<event_device>() : bus->find_device(guid);
}

bool PanelOnSimHost::waitForDevice(uint64_t guid, int limit_ms) {
    return pumpUntil([&] {
        const auto found = device(guid);
        return !found.empty() && found->m_cache[0].info.state == 1 && found->m_app_info.app_version != 0
            && !found->nickname_text().empty();
    }, limit_ms);
}

// Blocks for up to 30 seconds until the tool ends, without running the message loop. The socket
// goes into the child's own environment, so this works before startSimHost() sets the variable for
// the test process. Calls share the same output files and must not overlap.
std::string PanelOnSimHost::simctl(const std::vector<std::string>& args, int* status) {
    const auto base = root.getFullPathName().toStdString();
    Process process(OLBIN_SIMCTL_BINARY, args, {{"OLBIN_SIMHOST_SOCKET", socket}}, base + "/simctl.out",
                    base + "/simctl.err");
    const int code = process.wait(30000);
    if (status != nullptr)
        *status = code;
    return read_text(base + "/simctl.out");
}

// Needs a started simulator and no window left on the bus. The output is read only after the wait,
// since the report is written as the process ends. Afterwards the system is empty, and firstBus()
// and device() find nothing.
std::string PanelOnSimHost::stopWithReport() {
    if (!system.empty())
        system->close_all();
    system = {};
    simhost->kill_now(SIGTERM);
    simhost->wait(10000);
    return read_text(root.getFullPathName().toStdString() + "/simhost.out");
}

} // namespace olbin::cpl::test
