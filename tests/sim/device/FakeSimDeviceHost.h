// A SimDeviceHost for unit tests: its own virtual clock that moves only when the test runs it,
// a timer queue (equal deadlines first-in first-out) and a log of every quadlet write the device
// sent.
#pragma once

#include "sim/device/SimDeviceHost.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <queue>
#include <vector>

namespace olbin::sim::test {

class FakeSimDeviceHost : public SimDeviceHost {
public:
    struct SentWrite {
        SimDuration time;
        uint64_t destination;
        uint32_t value;
    };

    void send_quadlet_write(uint64_t destination, uint32_t value) override {
        sent.push_back({now_, destination, value});
    }
    SimDuration now() const override { return now_; }
    void schedule(SimDuration delay, std::function<void()> callback) override {
        EXPECT_GE(delay.count(), 0);
        timers_.push({now_ + delay, next_sequence_++, std::move(callback)});
    }

    // Records the power cycle; a device that comes back is powered up after the delay.
    void power_cycle(std::optional<SimDuration> back_after,
                     std::function<void()> powered_up) override {
        power_cycles.push_back({now_, back_after});
        if (back_after && powered_up) {
            schedule(*back_after, std::move(powered_up));
        }
    }

    // Runs every timer due within `span`, then leaves the clock at the end of it.
    void run_for(SimDuration span) {
        const SimDuration end = now_ + span;
        // A device that keeps re-arming timers at the same instant would never let time move.
        constexpr int kMaxEvents = 100000;
        int events = 0;
        while (!timers_.empty() && timers_.top().when <= end) {
            ASSERT_LT(++events, kMaxEvents) << "timer storm in the simulated device";
            Timer timer = timers_.top();
            timers_.pop();
            now_ = timer.when;
            timer.callback();
        }
        now_ = end;
    }
    // Runs what is due now (the device's deferred notifications) without moving the clock.
    void run_due() { run_for(SimDuration::zero()); }

    size_t pending_timers() const { return timers_.size(); }
    std::vector<uint32_t> sent_values() const {
        std::vector<uint32_t> values;
        for (const SentWrite& write : sent) {
            values.push_back(write.value);
        }
        return values;
    }

    std::vector<SentWrite> sent;
    struct PowerCycle {
        SimDuration time;
        std::optional<SimDuration> back_after;
    };
    std::vector<PowerCycle> power_cycles;

private:
    struct Timer {
        SimDuration when;
        uint64_t sequence;
        std::function<void()> callback;
        bool operator>(const Timer& other) const {
            return when != other.when ? when > other.when : sequence > other.sequence;
        }
    };
    SimDuration now_{0};
    uint64_t next_sequence_ = 0;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
};

} // namespace olbin::sim::test
