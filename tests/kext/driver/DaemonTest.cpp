// The poke of the outside daemon: a connect to its socket path, closed at once, when the bus
// manager starts and after a restart that a settings change requested with the poke flag.
#include "tests/kext/driver/DriverWorld.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

// Counts attempts over the machine's whole recorded history, failed ones included. The manager's
// start already contributes one, so a test that expects a single further poke expects 2.
size_t Pokes(DriverWorld& world) {
    size_t count = 0;
    for (const auto& record : world.machine().sockets().connects()) {
        if (record.path == kLaunchDaemonSocketPath) {
            ++count;
        }
    }
    return count;
}

// The world's constructor has waited for the manager and run on for 10 ms, so the connect is on
// record before the first line here.
TEST(DaemonTest, InitHardwarePokesTheDaemonSocket) {
    DriverWorld world;
    const auto connects = world.machine().sockets().connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].path, kLaunchDaemonSocketPath);
    // The two extra bytes are the one-byte length and family fields that precede the path in a BSD
    // sockaddr_un. The path's terminating zero is not counted.
    EXPECT_EQ(connects[0].length_byte, std::strlen(kLaunchDaemonSocketPath) + 2);
    EXPECT_EQ(connects[0].family, AF_LOCAL);
    EXPECT_EQ(connects[0].result, 0);
    EXPECT_EQ(world.machine().sockets().open_sockets(), 0u) << "closed at once";
}

// `expected_pokes` includes the poke of the manager's start: 1 + 1 = 2 with the flag, 1 + 0 = 1
// without it.
struct PokeCase {
    const char* name;
    bool poke;
    size_t expected_pokes;
};

class RestartPokeTest : public ::testing::TestWithParam<PokeCase> {};

TEST_P(RestartPokeTest, RestartPokesOnlyWhenRequestedWithTheFlag) {
    const PokeCase& c = GetParam();
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    ASSERT_EQ(Pokes(world), 1u) << "the first device's restart asks for no poke";

    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) { m.RequestStreamingRestart(c.poke); }));
    ASSERT_TRUE(world.settle());
    // A late poke would still be caught here, so the count is not merely taken too early.
    world.run_for(1s);

    EXPECT_EQ(Pokes(world), c.expected_pokes);
    // A flag left set could carry over into a later restart that did not ask for a poke.
    EXPECT_EQ(world.manager()->poke_daemon, 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, RestartPokeTest,
                         ::testing::Values(PokeCase{"withFlag", true, 2},
                                           PokeCase{"withoutFlag", false, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(DaemonTest, RequestDuringTheCountdownSetsNoPoke) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) { m.RequestStreamingRestart(false); }));
    // Stops while the countdown is running, so the second request lands in the middle of it.
    // Settling first would turn that request into a fresh one, which does poke, as the withFlag
    // case shows.
    ASSERT_TRUE(world.run_until([&] { return world.manager()->settle_ticks_left != 0; }));
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) { m.RequestStreamingRestart(true); }));
    ASSERT_TRUE(world.settle());
    EXPECT_EQ(Pokes(world), 1u);
}

TEST(DaemonTest, MissingDaemonIsOnlyLogged) {
    DriverWorld world;
    // The manager connected during construction, while the path was still listening, so
    // `connects[0]` succeeded and `connects[1]` is the one that meets no listener.
    world.machine().sockets().unlisten(kLaunchDaemonSocketPath);
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) { m.RequestStreamingRestart(true); }));
    ASSERT_TRUE(world.settle());

    const auto connects = world.machine().sockets().connects();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1].result, ENOENT);
    EXPECT_GE(world.log_count("TriggerLaunchDaemon: connect failed"), 1u);
    // The failed connect must not keep the restart from completing.
    EXPECT_EQ(world.manager()->InterfaceReady(), 1u);
}

} // namespace
} // namespace olbin::driver_test
