// What the model's tests share: devices and buses that record their hook calls, a system of
// them (TheSystem with test buses whose devices do no register traffic), listeners that record
// what they hear, and one log of it all in call order.
#pragma once

#include "pal/TheSystem.h"
#include "tests/pal/StandInDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace olbin::pal::test {

// Lines in call order, from any thread.
class CallLog {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    // Lines added since the last take.
    std::vector<std::string> take();
    bool contains(const std::string& line) const;
    size_t count(const std::string& line) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    size_t taken_ = 0;
};

std::string hex_guid(uint64_t guid);

// A device of the control panel whose open binds it without register traffic; a GUID listed in
// failing_guids fails its open with xptn_device_timeout.
class test_device : public event_device {
public:
    explicit test_device(CallLog* log) : log_(log) {}
    void open(pelm::vorl::bus_impl* bus, const pelm::vorl::DEVICE_INFO* info) override;
    // No register traffic: the stream sections are not read.
    void fetch_rx() override {}
    void fetch_tx() override {}
    void mount() override;
    void unmount() override;

    static std::set<uint64_t>& failing_guids();

private:
    CallLog* log_;
};

class test_bus : public event_bus {
public:
    explicit test_bus(CallLog* log) : log_(log) {}
    event_device* create_device() override { return new test_device(log_); }
    void error(const pelm::exception::base& e) override;
    using bus_impl::m_cache;

private:
    CallLog* log_;
};

class test_system : public TheSystem {
public:
    explicit test_system(CallLog* log) : log_(log) {}
    event_bus* create_bus() override { return new test_bus(log_); }
    void update() override;
    void error(const pelm::exception::base& e) override;
    std::atomic<int> updates{0};

private:
    CallLog* log_;
};

class recording_bus_listener : public bus_listener {
public:
    explicit recording_bus_listener(CallLog* log, std::string name = "bus")
        : log_(log), name_(std::move(name)) {}
    void mount(const pelm::vorl::reference<event_bus>& bus) override;
    void unmount() override;
    void clock_changed() override { log_->add(name_ + " clock_changed"); }
    void clock_caps_changed() override { log_->add(name_ + " clock_caps_changed"); }
    void sync_changed() override { log_->add(name_ + " sync_changed"); }
    void sync_names_changed() override { log_->add(name_ + " sync_names_changed"); }
    void sync_caps_changed() override { log_->add(name_ + " sync_caps_changed"); }
    void devices_changed() override { log_->add(name_ + " devices_changed"); }
    void devices_updated() override { log_->add(name_ + " devices_updated"); }
    void master_changed() override { log_->add(name_ + " master_changed"); }
    void op_mode_changed() override { log_->add(name_ + " op_mode_changed"); }
    void status_changed() override { log_->add(name_ + " status_changed"); }

private:
    CallLog* log_;
    std::string name_;
};

class recording_device_listener : public device_listener {
public:
    explicit recording_device_listener(CallLog* log, std::string name = "listener")
        : log_(log), name_(std::move(name)) {}
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    void nickname_changed() override { log_->add(name_ + " nickname_changed"); }
    void state_changed() override { log_->add(name_ + " state_changed"); }
    void idx_changed() override { log_->add(name_ + " idx_changed"); }
    void clock_rate_changed() override { log_->add(name_ + " clock_rate_changed"); }
    void progress(uint32_t value, uint32_t op) override {
        log_->add(name_ + " progress " + std::to_string(value) + " " + std::to_string(op));
    }

private:
    CallLog* log_;
    std::string name_;
};

// A stand-in driver and a system of test buses on it; the system is created by start().
class ModelTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Creates and starts the system (private notification thread); false when create threw,
    // with the exception in `failure`.
    bool start();
    // Waits for the first listed bus; null on time-out.
    event_bus* first_bus(int limit_ms = 5000);
    // Builds records listing `devices` on service `service` and sends the driver's sequence of a
    // settled change: configuration changed, then interface ready.
    void announce(int service, const StandInRecords& records, bool devices_changed);

    CallLog log_;
    StandInDriver driver_;
    pelm::vorl::reference<test_system> system_;
    pelm::exception::base failure;
};

} // namespace olbin::pal::test
