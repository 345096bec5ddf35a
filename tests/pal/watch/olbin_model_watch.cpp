// olbin-model-watch: the device model on a JUCE message loop, as the control panel runs it, for
// checking the model against a running simulated computer from a shell.
//
//   olbin-model-watch [--set-clock N | --set-sync N | --set-op-mode N | --set-master GUID]...
//                     [--for SECONDS]
//
// Prints one JSON line per bus at the start, after every "bus changed" (preceded by the line
// "bus changed") and at the end; one line per listener call ("bus <op>", "device <GUID> <op>")
// and per error hook call ("error <chain>: <description>"). The setters run on the first bus
// after the first listing; a failure prints "<chain>: <description>" and exits 1, as does a
// failing start. --for ends after that many seconds with close_all; without it the program
// runs until SIGINT or SIGTERM. Wrong arguments exit 2 with one line.
#include "pal/TheSystem.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using pelm::vorl::base_guard;
using pelm::vorl::reference;
using pelm::vorl::s_root_base;

// Held for a whole line, so that the text, newline and flush of one call do not mix with a line
// from another thread.
std::mutex s_output;

void print_line(const std::string& line) {
    std::lock_guard lock(s_output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Stdout is usually block buffered on a pipe; flushing each line lets a reader there follow
    // events as they happen.
    std::fflush(stdout);
}

std::string hex64(uint64_t value) {
    // Sixteen digits and the terminator. Short values are padded, so 0x1f becomes
    // 000000000000001f.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    // The bytes are read as unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then be negative and pass the test for control characters.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The prefix is "error " for the error hooks and empty for the failures that make the program exit
// with 1.
void print_error(const char* prefix, const pelm::exception::base& e) {
    print_line(std::string(prefix) + e.m_chain + ": " + e.m_description);
}

// An empty optional means the option was not given, which keeps 0 usable as a value to set. An
// option given twice keeps its last value, and the order between options is not recorded.
struct Options {
    std::optional<uint32_t> clock, sync, op_mode;
    std::optional<uint64_t> master;
    std::optional<double> seconds;
};

class watch_bus : public event_bus {
public:
    void error(const pelm::exception::base& e) override { print_error("error ", e); }
};

class watch_system : public TheSystem {
public:
    // Supplies the bus type whose error hook prints, so that errors raised on a bus show up as
    // well as those of the system.
    event_bus* create_bus() override { return new watch_bus(); }
    void error(const pelm::exception::base& e) override {
        TheSystem::error(e);
        print_error("error ", e);
    }
};

uint64_t service_id(io_service_t service) {
    uint64_t id = 0;
    IORegistryEntryGetRegistryEntryID(service, &id);
    return id;
}

// The listing of one bus. Under base_lock.
std::string listing(event_bus& bus) {
    std::string line = "{\"service\":" + std::to_string(service_id(bus.id())) +
                       ",\"clock\":" + std::to_string(bus.clock()) +
                       ",\"clock_name\":" + json_text(event_bus::clock_name(bus.clock())) +
                       ",\"sync\":" + std::to_string(bus.sync()) +
                       ",\"master\":\"" + hex64(bus.master()) + "\"" +
                       ",\"op_mode\":" + std::to_string(bus.op_mode()) + ",\"devices\":[";
    // The comma goes in front of every device but the first, so the array is valid JSON for zero,
    // one or more devices.
    for (size_t i = 0; i < bus.m_devices.size(); ++i) {
        const event_device& device = *bus.m_devices[i];
        line += std::string(i ? "," : "") + "{\"guid\":\"" + hex64(device.guid()) +
                "\",\"nickname\":" + json_text(device.nickname_text()) +
                ",\"idx\":" + std::to_string(device.m_cache[0].info.idx) +
                ",\"state\":" + std::to_string(device.m_cache[0].info.state) + "}";
    }
    return line + "]}";
}

class watcher;

// Prints each callback of one device under its GUID. The GUID is put into the prefix at
// construction, so no callback has to go back to the device for it.
class device_printer : public device_listener {
public:
    explicit device_printer(uint64_t guid) : prefix_("device " + hex64(guid) + " ") {}
    ~device_printer() override {
        // m_subject is null once the listener has been unmounted; only a printer that is still
        // attached may remove itself.
        if (m_subject)
            m_subject->remove_listener(this);
    }
    void mount(const reference<event_device>& device) override {
        print_line(prefix_ + "mount");
        // The base class must see mount and unmount too: the destructor and the watcher both go by
        // its m_subject to tell whether the printer is still attached.
        device_listener::mount(device);
    }
    void unmount() override {
        print_line(prefix_ + "unmount");
        device_listener::unmount();
    }
    void nickname_changed() override { print_line(prefix_ + "nickname_changed"); }
    void idx_changed() override { print_line(prefix_ + "idx_changed"); }
    void state_changed() override { print_line(prefix_ + "state_changed"); }
    void clock_rate_changed() override { print_line(prefix_ + "clock_rate_changed"); }
    void rx_changed() override { print_line(prefix_ + "rx_changed"); }
    void tx_changed() override { print_line(prefix_ + "tx_changed"); }
    void clock_ext_status_changed() override { print_line(prefix_ + "clock_ext_status_changed"); }
    void clock_stream_valid_changed() override {
        print_line(prefix_ + "clock_stream_valid_changed");
    }
    void clock_status_changed() override { print_line(prefix_ + "clock_status_changed"); }
    void progress(uint32_t value, uint32_t op) override {
        print_line(prefix_ + "progress " + std::to_string(value) + " " + std::to_string(op));
    }
    void notification(uint32_t bits) override {
        // Room for "0x", eight digits and the terminator.
        char text[11];
        std::snprintf(text, sizeof text, "0x%08x", bits);
        print_line(prefix_ + "notification " + text);
    }

private:
    std::string prefix_;
};

// Prints the callbacks of one bus. It holds the watcher because devices_updated hands newly found
// devices to it, so the watcher must outlive its bus printers.
class bus_printer : public bus_listener {
public:
    explicit bus_printer(watcher& owner) : owner_(owner) {}
    ~bus_printer() override {
        if (m_subject)
            m_subject->remove_listener(this);
    }
    void mount(const reference<event_bus>& bus) override {
        print_line("bus mount");
        bus_listener::mount(bus);
    }
    void unmount() override {
        print_line("bus unmount");
        bus_listener::unmount();
    }
    void status_changed() override { print_line("bus status_changed"); }
    void clock_blocked_changed() override { print_line("bus clock_blocked_changed"); }
    void sync_blocked_changed() override { print_line("bus sync_blocked_changed"); }
    void master_blocked_changed() override { print_line("bus master_blocked_changed"); }
    void op_mode_blocked_changed() override { print_line("bus op_mode_blocked_changed"); }
    void other_blocked_changed() override { print_line("bus other_blocked_changed"); }
    void nickname_blocked_changed() override { print_line("bus nickname_blocked_changed"); }
    void clock_changed() override { print_line("bus clock_changed"); }
    void clock_caps_changed() override { print_line("bus clock_caps_changed"); }
    void sync_changed() override { print_line("bus sync_changed"); }
    void sync_names_changed() override { print_line("bus sync_names_changed"); }
    void sync_caps_changed() override { print_line("bus sync_caps_changed"); }
    void devices_changed() override { print_line("bus devices_changed"); }
    void devices_updated() override;
    void master_changed() override { print_line("bus master_changed"); }
    void op_mode_changed() override { print_line("bus op_mode_changed"); }

private:
    watcher& owner_;
};

// Keeps a listener on every bus and device; listeners the model unmounted are deleted on the
// message thread, never inside a model callback.
class watcher : public juce::ActionListener, private juce::Timer {
public:
    watcher(watch_system& system, std::optional<double> seconds) : system_(system) {
        system_.addActionListener(this);
        // parse() limits the seconds to 86400, which gives 86,400,000 milliseconds and fits 32
        // bits.
        if (seconds)
            end_ms_ = juce::Time::getMillisecondCounter() + uint32_t(*seconds * 1000.0);
        // The signal handler only sets a flag, so the timer has to poll for it; a signal or the
        // deadline is noticed at the next tick.
        startTimer(50);
    }
    ~watcher() override {
        // The timer and the action messages stop first, so that neither callback can work on the
        // maps while they are cleared. Clearing then destroys the printers, which detach
        // themselves if still mounted, hence the guard.
        stopTimer();
        system_.removeActionListener(this);
        base_guard guard(&s_root_base);
        devices_.clear();
        buses_.clear();
    }

    // Prints the listing of every bus and watches what is new. Message thread.
    void list_and_watch() {
        // One guard spans the listing and the watching, so the buses printed are the buses that
        // get listeners.
        base_guard guard(&s_root_base);
        for (const auto& bus : system_.m_buses) {
            print_line(listing(*bus));
        }
        watch_all();
    }

    // Watches buses and devices that have no listener yet. Under base_lock.
    void watch_all() {
        for (const auto& bus : system_.m_buses) {
            event_bus* b = bus.get();
            // A printer without a subject was unmounted, and its key may by now be the address of
            // a new bus. Such an entry counts as unwatched and gets a fresh printer.
            if (!buses_.count(b) || !buses_[b]->m_subject) {
                buses_[b] = std::make_unique<bus_printer>(*this);
                b->add_listener(buses_[b].get());
            }
            watch_devices(*b);
        }
    }

    // Reached from watch_all and also from bus_printer::devices_updated, that is, from inside a
    // model callback. For that reason it may add and retire printers but must not destroy one.
    void watch_devices(event_bus& bus) {
        for (const auto& device : bus.m_devices) {
            event_device* d = device.get();
            auto& printer = devices_[d];
            if (!printer || !printer->m_subject) {
                // The old printer is parked until the next timer tick instead of being deleted by
                // the assignment below. For a device seen for the first time this parks a null
                // pointer, which does no harm.
                retired_devices_.push_back(std::move(printer));
                printer = std::make_unique<device_printer>(d->guid());
                d->add_listener(printer.get());
            }
        }
    }

    // Written by the signal handler and read by the timer, hence atomic.
    std::atomic<bool> quit{false};

private:
    void actionListenerCallback(const juce::String& message) override {
        if (message != "bus changed")
            return;
        print_line("bus changed");
        list_and_watch();
    }

    // Deletes the printers that were retired or unmounted, then checks whether to end. Being
    // called from the message loop, it is outside the model callbacks in which a listener must not
    // be deleted.
    void timerCallback() override {
        {
            base_guard guard(&s_root_base);
            retired_devices_.clear();
            // erase() returns the following element, so each pass advances exactly once whether or
            // not it removes something.
            for (auto it = devices_.begin(); it != devices_.end();)
                it = it->second && !it->second->m_subject ? devices_.erase(it) : std::next(it);
            for (auto it = buses_.begin(); it != buses_.end();)
                it = !it->second->m_subject ? buses_.erase(it) : std::next(it);
        }
        // Checked after the block above has released the guard. Stopping the loop lets main go on
        // to the last listing and the close.
        if (quit || (end_ms_ && juce::Time::getMillisecondCounter() >= end_ms_))
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    watch_system& system_;
    // Millisecond counter value at which to stop; 0 means no time limit was given.
    uint32_t end_ms_ = 0;
    // Keyed by the object's address, which is only compared, never followed, once the
    // listener is unmounted.
    std::map<event_device*, std::unique_ptr<device_printer>> devices_;
    // Printers replaced in watch_devices, waiting to be deleted by the timer.
    std::vector<std::unique_ptr<device_printer>> retired_devices_;
    std::map<event_bus*, std::unique_ptr<bus_printer>> buses_;
};

// Defined here because it needs the complete watcher class. It attaches printers to new devices at
// once; otherwise the watcher looks for them only at the first listing and on "bus changed".
void bus_printer::devices_updated() {
    print_line("bus devices_updated");
    if (m_subject)
        owner_.watch_devices(*m_subject);
}

// Lets the signal handler, which takes no context argument, reach the watcher. It is null while
// there is none.
std::atomic<watcher*> s_watcher{nullptr};

// Does no more than load one atomic and store another, since a signal handler may call very
// little; the loop itself is stopped from the timer.
void on_signal(int) {
    if (watcher* w = s_watcher.load())
        w->quit = true;
}

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "olbin-model-watch: %s\n", problem.c_str());
    std::exit(2);
}

// Accepts text only if it is a number to its last character: "12x" leaves *end at x, and
// 4294967296 exceeds a limit of 0xFFFFFFFF. The minus sign is tested separately because strtoull
// accepts it and wraps, turning -1 into the largest value.
uint64_t parse_number(const std::string& option, const char* text, int base, uint64_t limit) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (!*text || *end || errno || value > limit || text[0] == '-')
        usage(option + " takes " + (base == 16 ? "a GUID of hex digits" : "a number") +
              ", not \"" + text + "\"");
    return value;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so a last argument standing alone is wrong whatever it is.
        // This comes before the name is looked at: a final "--foo" is told it needs a value, a
        // final "foo" that it is unknown.
        if (i + 1 >= argc)
            usage(option.rfind("--", 0) == 0 ? option + " needs a value"
                                              : "unknown argument \"" + option + "\"");
        const char* value = argv[++i];
        if (option == "--set-clock")
            options.clock = uint32_t(parse_number(option, value, 10, 0xFFFFFFFF));
        else if (option == "--set-sync")
            options.sync = uint32_t(parse_number(option, value, 10, 0xFFFFFFFF));
        else if (option == "--set-op-mode")
            options.op_mode = uint32_t(parse_number(option, value, 10, 0xFFFFFFFF));
        else if (option == "--set-master")
            options.master = parse_number(option, value, 16, ~uint64_t(0));
        else if (option == "--for") {
            char* end = nullptr;
            const double seconds = std::strtod(value, &end);
            // Written as !(seconds >= 0) so that NaN, which strtod can parse, is refused too;
            // infinity fails the upper limit.
            if (!*value || *end || !(seconds >= 0) || seconds > 86400)
                usage("--for takes seconds (0 to 86400), not \"" + std::string(value) + "\"");
            options.seconds = seconds;
        } else {
            usage("unknown option \"" + option + "\"");
        }
    }
    return options;
}

// Runs the setters on the first bus; false after printing the failure.
bool apply_settings(watch_system& system, const Options& options) {
    // Without a setter there is nothing to apply, so a missing bus is not a failure then.
    if (!options.clock && !options.sync && !options.op_mode && !options.master)
        return true;
    // Holds the bus past the guard, which ends before the setters run.
    reference<event_bus> bus;
    {
        base_guard guard(&s_root_base);
        if (!system.m_buses.empty())
            bus = system.m_buses.front().get();
    }
    if (!bus) {
        print_line("no bus to set");
        return false;
    }
    // The setters run in this fixed order, whatever the order on the command line. The first
    // failure skips the rest, and settings already made are not taken back.
    try {
        if (options.clock)
            bus->clock(*options.clock);
        if (options.sync)
            bus->sync(*options.sync);
        if (options.op_mode)
            bus->op_mode(*options.op_mode);
        if (options.master)
            bus->master(*options.master);
    } catch (const pelm::exception::base& e) {
        print_error("", e);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Parsed before JUCE starts, because wrong arguments exit the process from inside usage().
    const Options options = parse(argc, argv);
    juce::ScopedJuceInitialiser_GUI juce_runtime;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    int status = 0;
    reference<watch_system> system;
    system = new watch_system();
    try {
        system->create();
    } catch (const pelm::exception::base& e) {
        print_error("", e);
        system->close_all();
        system.reset();
        return 1;
    }
    {
        watcher watch(*system, options.seconds);
        // Stored before the handlers are installed, so that a signal arriving right after finds
        // the watcher.
        s_watcher = &watch;
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        // The listeners are attached before the setters run, so the changes the setters cause are
        // printed as well.
        watch.list_and_watch();
        if (apply_settings(*system, options))
            juce::MessageManager::getInstance()->runDispatchLoop();
        else
            status = 1;
        {
            // The last listing has to come before close_all, while the buses are still open. It is
            // printed after a failed setter too.
            base_guard guard(&s_root_base);
            for (const auto& bus : system->m_buses)
                print_line(listing(*bus));
        }
        // Closed while the watcher still exists, so that its printers can report what closing
        // does. The pointer is then cleared before the watcher goes away, and a late signal finds
        // null.
        system->close_all();
        s_watcher = nullptr;
    }
    system.reset();
    return status;
}
