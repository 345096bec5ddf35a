// The isochronous ring geometry and the engine's sample offsets, from the requested rate and
// the operation mode, and their taking effect at the restart.
#include "tests/kext/driver/RestartSupport.h"

#include <gtest/gtest.h>

namespace olbin::driver_test {
namespace {

using namespace pelm::vorl;

// The rate selects the group count and the mode selects the packets per group, while both move the
// offsets. At 48000, modes 0 to 3 give input offsets 14, 16, 18, 20 and output offsets 2, 6, 10,
// 14. Each higher rate family adds 2 to both, so mode 1 goes from 16 and 6 to 18 and 8 at 88200,
// then to 20 and 10 at 176400.
struct GeometryCase {
    const char* name;
    uint32_t rate;
    uint32_t mode;
    uint32_t groups;
    uint32_t packets_per_group;
    uint32_t input_offset;
    uint32_t output_offset;
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, GroupsFollowTheRateAndPacketsAndOffsetsTheMode) {
    const GeometryCase& c = GetParam();
    DriverWorld world;
    // The fields are written directly, so the calculation is tested without a device or a restart.
    // The results land in the requested values and the engine offsets.
    ASSERT_TRUE(world.on_work_loop([&](OlbinFirewire& m) {
        m.requested_rate = c.rate;
        m.op_mode = c.mode;
        m.UpdateIsochBufferParams();
    }));
    const OlbinFirewire* m = world.manager();
    EXPECT_EQ(m->requested_send_groups, c.groups);
    EXPECT_EQ(m->requested_recv_groups, c.groups);
    EXPECT_EQ(m->requested_send_packets_per_group, c.packets_per_group);
    EXPECT_EQ(m->requested_recv_packets_per_group, c.packets_per_group);
    EXPECT_EQ(m->engine_input_offset, c.input_offset);
    EXPECT_EQ(m->engine_output_offset, c.output_offset);
}

// The two in-between rates take their groups and offsets from different families. 50000 already
// has the 80 groups of 96000 but keeps the offsets 16 and 6 of 48000; 100000 has the 40 groups of
// 192000 with the offsets 18 and 8 of 88200.
INSTANTIATE_TEST_SUITE_P(Cases, GeometryTest,
                         ::testing::Values(GeometryCase{"k48Mode0", 48000, 0, 160, 10, 14, 2},
                                           GeometryCase{"k48Mode1", 48000, 1, 160, 12, 16, 6},
                                           GeometryCase{"k32Mode2", 32000, 2, 160, 14, 18, 10},
                                           GeometryCase{"k44k1Mode3", 44100, 3, 160, 14, 20, 14},
                                           GeometryCase{"k88k2Mode1", 88200, 1, 80, 12, 18, 8},
                                           GeometryCase{"k96Mode2", 96000, 2, 80, 14, 20, 12},
                                           GeometryCase{"k176k4Mode1", 176400, 1, 40, 12, 20, 10},
                                           GeometryCase{"k192Mode3", 192000, 3, 40, 14, 24, 18},
                                           // Any other mode is taken as mode 1.
                                           GeometryCase{"k48Mode7", 48000, 7, 160, 12, 16, 6},
                                           // Rates between the table's: by their bounds.
                                           GeometryCase{"k50000", 50000, 1, 80, 12, 16, 6},
                                           GeometryCase{"k100000", 100000, 1, 40, 12, 18, 8}),
                         [](const auto& info) { return info.param.name; });

TEST(GeometryTest, RestartMakesTheRequestedGeometryCurrent) {
    DriverWorld world;
    world.add_device(Describe(1, 1));
    ASSERT_TRUE(world.settle());
    ASSERT_TRUE(world.on_work_loop([](OlbinFirewire& m) {
        EXPECT_EQ(m.SetOpMode(OP_MODE_LOWEST_LATENCY), kIOReturnSuccess);
        EXPECT_EQ(m.SetNewSamplingRate(CLOCK_96000), kIOReturnSuccess);
        // Checked inside the same work loop call as the setters, so it sees the state right after
        // the requests. The 12 packets are what mode 1 gives in the table above.
        EXPECT_EQ(m.current_send_packets_per_group, 12u) << "not before the restart";
    }));
    ASSERT_TRUE(world.settle());
    const OlbinFirewire* m = world.manager();
    // 96000 gives 80 groups and the lowest latency mode 10 packets. The offsets are those of mode
    // 0 at 48000 plus 2 for the rate family: 14 + 2 = 16 and 2 + 2 = 4.
    EXPECT_EQ(m->current_send_groups, 80u);
    EXPECT_EQ(m->current_recv_groups, 80u);
    EXPECT_EQ(m->current_send_packets_per_group, 10u);
    EXPECT_EQ(m->current_recv_packets_per_group, 10u);
    EXPECT_EQ(m->engine_input_offset, 16u);
    EXPECT_EQ(m->engine_output_offset, 4u);
}

} // namespace
} // namespace olbin::driver_test
