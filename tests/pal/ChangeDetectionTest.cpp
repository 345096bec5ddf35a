// Change detection of a bus's driver state: what the comparison of the fetched and the reported
// cache calls, in which order, and how driver texts are read. Listeners hear it through the
// bus's fan-out; no driver is needed.
#include "tests/pal/ModelFixture.h"

#include <cstring>
#include <functional>

namespace olbin::pal::test {
namespace {

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

constexpr uint64_t kDeskGuid = 0x0a0b0c0000401001ull;

// The change is applied to the fetched cache, and the expected calls are listed in the order in
// which the listener must hear them.
struct ChangeCase {
    const char* name;
    // Changes the fetched cache after a first update made both equal.
    std::function<void(bus_impl::cache&)> change;
    std::vector<std::string> expected;
};

class ChangeDetection : public ::testing::Test {
protected:
    ChangeDetection() {
        bus_ = new test_bus(&log_);
        // Slot 0 of the cache plays the freshly fetched state. The tests write to it directly
        // where a bus with a driver would fetch.
        bus_->m_cache[0].config = standin_config({{kDeskGuid, "Desk Model A", 1, 0}});
        bus_->m_cache[0].op_mode = 1;
        bus_->add_listener(&listener_);
    }
    // Members are destroyed in reverse order, so listener_ goes before bus_. It is removed here
    // while both still exist, or the bus would keep a pointer to a dead listener.
    ~ChangeDetection() override { bus_->remove_listener(&listener_); }

    // Lines left from earlier are thrown away first, so the result holds this update's calls
    // alone. The first four characters are the "bus " prefix: "bus clock_changed" becomes
    // "clock_changed".
    std::vector<std::string> update() {
        log_.take();
        bus_->update();
        std::vector<std::string> calls;
        for (auto& line : log_.take())
            calls.push_back(line.substr(4));
        return calls;
    }

    CallLog log_;
    reference<test_bus> bus_;
    recording_bus_listener listener_{&log_};
};

TEST_F(ChangeDetection, FirstUpdateReportsEveryFieldInOrder) {
    EXPECT_EQ(update(), (std::vector<std::string>{"sync_changed", "sync_names_changed",
                                                  "sync_caps_changed", "clock_changed",
                                                  "clock_caps_changed", "master_changed",
                                                  "op_mode_changed"}));
    EXPECT_TRUE(update().empty()) << "an update right after an update reports nothing";
}

TEST_F(ChangeDetection, EachFieldReportsItsOwnChangeInTheListenersOrder) {
    // The calls follow a fixed order, not the order of the assignments. The capability row writes
    // the clock mask first, yet the sync call comes first.
    const std::vector<ChangeCase> cases = {
        {"source and names together: source first, then names, clock after both",
         [](auto& c) {
             c.config.sync = SYNC_WORD_CLOCK;
             std::strcpy(c.config.sync_names[0], "AES A");
             c.config.clock = CLOCK_96000;
         },
         {"sync_changed", "sync_names_changed", "clock_changed"}},
        {"all thirteen names changed: one call",
         [](auto& c) {
             for (auto& name : c.config.sync_names)
                 std::strcpy(name, "renamed");
         },
         {"sync_names_changed"}},
        {"master differing only above bit 31",
         [](auto& c) { c.config.master_guid64 ^= uint64_t(1) << 40; },
         {"master_changed"}},
        {"capability masks", [](auto& c) {
             c.config.clock_caps = 0x3;
             c.config.sync_caps = 0x1;
         },
         {"sync_caps_changed", "clock_caps_changed"}},
        {"operation mode", [](auto& c) { c.op_mode = 3; }, {"op_mode_changed"}},
        {"bytes after a name's NUL are not part of it",
         [](auto& c) { c.config.sync_names[3][200] = 'x'; },
         {}},
        {"device list and channel totals are not bus settings",
         [](auto& c) {
             c.config.device_count = 0;
             c.config.input_channels = 99;
         },
         {}},
    };
    for (const auto& c : cases) {
        // This brings both caches level before the row's change. Changes are not undone between
        // rows, so a new row must write values that differ from what earlier rows left.
        update();
        c.change(bus_->m_cache[0]);
        EXPECT_EQ(update(), c.expected) << c.name;
    }
}

TEST_F(ChangeDetection, NamesFillingTheirWholeFieldAreReadWithinIt) {
    update();
    // The fill leaves no NUL inside the field, so a reader that looks for one would run on into
    // the next name. Reading has to stop at kSyncNameBytes.
    for (auto& name : bus_->m_cache[0].config.sync_names)
        std::memset(name, 'N', kSyncNameBytes);
    EXPECT_EQ(update(), std::vector<std::string>{"sync_names_changed"});
    // Index 12 is the last of the thirteen names; the index after it gives an empty text instead
    // of reading past the array.
    EXPECT_EQ(bus_->sync_name(12), std::string(kSyncNameBytes, 'N'));
    EXPECT_EQ(bus_->sync_name(13), "");
    // Writing the same bytes again must count as no change, so the comparison too has to cope with
    // names that have no terminator.
    for (auto& name : bus_->m_cache[0].config.sync_names)
        std::memset(name, 'N', kSyncNameBytes);
    EXPECT_TRUE(update().empty());
}

TEST_F(ChangeDetection, StatusAndBlockedFlagsStayQuiet) {
    update();
    // These answers stay at their resting values after an update: status 0, no blocked flag, and
    // no channels in either direction although the configuration lists a device.
    EXPECT_EQ(bus_->status(), 0u);
    EXPECT_FALSE(bus_->clock_blocked() || bus_->sync_blocked() || bus_->master_blocked() ||
                 bus_->op_mode_blocked() || bus_->other_blocked() || bus_->nickname_blocked());
    EXPECT_TRUE(bus_->channels(0).empty() && bus_->channels(1).empty());
}

} // namespace
} // namespace olbin::pal::test
