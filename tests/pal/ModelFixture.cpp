#include "tests/pal/ModelFixture.h"

#include "shared/selectors.h"

#include <algorithm>
#include <cstdio>

namespace olbin::pal::test {

using namespace pelm::vorl;

namespace {

// TheSystem is an action broadcaster: JUCE's message manager exists for every test.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
[[maybe_unused]] ::testing::Environment* const s_juce =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace

void CallLog::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

// Returns a copy, so the caller can go through it while other threads keep adding.
std::vector<std::string> CallLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Returns the lines added since the previous take. Only the mark moves; the lines stay, so count
// and contains still see them.
std::vector<std::string> CallLog::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> fresh(lines_.begin() + long(taken_), lines_.end());
    taken_ = lines_.size();
    return fresh;
}

bool CallLog::contains(const std::string& line) const { return count(line) > 0; }

size_t CallLog::count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return size_t(std::count(lines_.begin(), lines_.end(), line));
}

std::string hex_guid(uint64_t guid) {
    // 16 hex digits and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(guid));
    return text;
}

// One set shared by all devices, which is why TearDown empties it for the next test.
std::set<uint64_t>& test_device::failing_guids() {
    static std::set<uint64_t> guids;
    return guids;
}

void test_device::open(bus_impl* bus, const DEVICE_INFO* info) {
    base_guard guard(this);
    // Thrown before anything is stored or logged, so a failed open leaves no "open" line.
    if (failing_guids().count(info->guid64))
        PELM_THROW(xptn_device_timeout, "err");
    m_bus = bus;
    m_cache[0].info = *info;
    log_->add("open " + hex_guid(info->guid64));
}

void test_device::mount() {
    log_->add("device " + hex_guid(guid()) + " mount");
    event_device::mount();
}

void test_device::unmount() {
    log_->add("device " + hex_guid(guid()) + " unmount");
    event_device::unmount();
}

// Only records the error; unlike test_system::error it does not pass it on to the base class.
void test_bus::error(const pelm::exception::base& e) {
    log_->add("bus error " + e.m_chain);
}

void test_system::update() {
    ++updates;
    TheSystem::update();
}

void test_system::error(const pelm::exception::base& e) {
    log_->add("system error " + e.m_chain);
    TheSystem::error(e);
}

void recording_bus_listener::mount(const reference<event_bus>& bus) {
    log_->add(name_ + " mount");
    bus_listener::mount(bus);
}

void recording_bus_listener::unmount() {
    log_->add(name_ + " unmount");
    bus_listener::unmount();
}

void recording_device_listener::mount(const reference<event_device>& device) {
    log_->add(name_ + " mount");
    device_listener::mount(device);
}

void recording_device_listener::unmount() {
    log_->add(name_ + " unmount");
    device_listener::unmount();
}

void ModelTest::TearDown() {
    if (system_) {
        // Closes everything while the system is still referenced, before the reference is dropped.
        system_->close_all();
        system_.reset();
    }
    test_device::failing_guids().clear();
}

bool ModelTest::start() {
    system_ = new test_system(&log_);
    try {
        system_->create();
        return true;
    } catch (const pelm::exception::base& e) {
        // The system is kept even when create fails, so TearDown still closes it.
        failure = e;
        return false;
    }
}

// Returns null if no bus appears within the limit. The pointer holds no reference, so it is good
// only while the system keeps the bus.
event_bus* ModelTest::first_bus(int limit_ms) {
    event_bus* found = nullptr;
    eventually(
        [&] {
            // Taken anew for each look and released between them, so the model can add the bus
            // meanwhile.
            base_guard guard(&s_root_base);
            found = system_->m_buses.empty() ? nullptr : system_->m_buses.front().get();
            return found != nullptr;
        },
        limit_ms);
    return found;
}

void ModelTest::announce(int service, const StandInRecords& records, bool devices_changed) {
    // The records go in before the notification, so that the model reads the new ones when it
    // reacts.
    driver_.set_records(service, records);
    if (devices_changed) {
        // The arrival re-opens the connection; the driver's interface-ready comes once settled,
        // by then to the new registration.
        const auto registrations = [&] {
            size_t count = 0;
            for (const auto& request : driver_.requests(service))
                count += request.selector == ioctl::kIoctlBusNotificationsSet ? 1 : 0;
            return count;
        };
        // Counted before the arrival is sent, or a quick registration would be missed. With 1
        // before, the wait ends at 3.
        const size_t before = registrations();
        driver_.notify(service, BUS_NOTIFICATION_ARRIVAL);
        eventually([&] { return registrations() >= before + 2; });
    } else {
        driver_.notify(service, BUS_NOTIFICATION_CONFIG);
    }
    driver_.notify(service, BUS_NOTIFICATION_INTERFACE_READY);
}

} // namespace olbin::pal::test
