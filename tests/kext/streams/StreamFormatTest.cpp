// Stream geometry: packet sizes and bandwidth by rate and entry, the CIP template, and where a
// ring's packets lie in its DMA buffer.
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"

#include <gtest/gtest.h>

namespace {

// Checks the arithmetic that turns a stream's rate and channels into packet sizes, a CIP header
// and places in a DMA buffer. One table of cases feeds the geometry test and another the layout
// test, whose slot sizes are mostly payload and receive-slot sizes from the first. The expected
// values are written out rather than computed, so a change to a size rule has to be carried
// through both tables by hand. No bus or stream is started; each test calls the functions
// directly.
struct GeometryCase {
    uint32_t rate;
    uint32_t audio;
    bool midi;
    bool dual_wire;
    uint32_t wire_dbs;
    uint32_t blocks;
    uint8_t fdf;
    uint32_t bandwidth;
    uint32_t send_payload;
    uint32_t receive_slot;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// The expected payload is the 8-byte CIP header plus blocks times wire DBS times 4: 17 quadlets in
// 8 blocks give 8 + 544 = 552. The receive slot is 16 bytes more, 568.
TEST_P(Geometry, SizesAndBandwidth) {
    const GeometryCase& c = GetParam();
    const VorlStreamGeometry g = StreamGeometry(c.rate, c.audio, c.midi, c.dual_wire);
    // The plain DBS counts MIDI as one quadlet and ignores dual wire; the wire DBS doubles only
    // the audio, so 16 channels with MIDI are 17 here and 2 * 16 + 1 = 33 on the wire.
    EXPECT_EQ(g.dbs, c.audio + (c.midi ? 1 : 0));
    EXPECT_EQ(g.wire_dbs, c.wire_dbs);
    EXPECT_EQ(g.blocks, c.blocks);
    EXPECT_EQ(g.fdf, c.fdf);
    EXPECT_EQ(g.bandwidth_bytes, c.bandwidth);
    EXPECT_EQ(g.send_payload_bytes, c.send_payload);
    EXPECT_EQ(g.receive_slot_bytes, c.receive_slot);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Geometry,
    ::testing::Values(
        // rate, audio, midi, dual | wire DBS, blocks, FDF, bandwidth, payload, receive slot
        GeometryCase{48000, 16, true, false, 17, 8, 2, 564, 552, 568},
        GeometryCase{44100, 2, false, false, 2, 8, 1, 84, 72, 88},
        GeometryCase{32000, 8, false, false, 8, 8, 0, 276, 264, 280},
        GeometryCase{96000, 64, true, false, 65, 16, 4, 4180, 4168, 4184},
        // Dual-wire only above 96 kHz.
        GeometryCase{96000, 8, true, true, 9, 16, 4, 596, 584, 600},
        GeometryCase{192000, 16, true, false, 17, 32, 6, 2196, 2184, 2200},
        // Half the blocks of twice the quadlets, the FDF of 96 kHz, the undoubled bandwidth.
        GeometryCase{192000, 16, true, true, 33, 16, 4, 2196, 2120, 2136},
        GeometryCase{176400, 4, false, true, 8, 16, 3, 532, 520, 536},
        // An entry without audio: MIDI alone.
        GeometryCase{48000, 0, true, false, 1, 8, 2, 52, 40, 56}));

TEST(CipTemplate, IsTheIec61883HeaderOfTheStream) {
    uint8_t cip[8];
    // Only the low six bits of the node ID reach the header, so 0xFFC2 becomes 0x02. The last two
    // bytes start as 0xFFFF, the SYT that carries no time stamp, until SetCipSyt writes one, high
    // byte first.
    MakeCipTemplate(cip, 0xFFC2, 17, 2);
    const uint8_t expected[8] = {0x02, 17, 0, 0, 0x90, 0x02, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(cip, cip + 8), std::vector<uint8_t>(expected, expected + 8));
    MakeCipTemplate(cip, 0x7F, 33, 4);
    EXPECT_EQ(cip[0], 0x3F) << "SID is the node number";
    EXPECT_EQ(cip[1], 33);
    SetCipSyt(cip, 0x1234);
    EXPECT_EQ(cip[6], 0x12);
    EXPECT_EQ(cip[7], 0x34);
    EXPECT_EQ(CipSyt(cip), 0x1234);
}

struct LayoutCase {
    const char* name;
    uint32_t slot;
    uint32_t packets;
    bool header_only;
    uint32_t first_offset;
};

class DmaLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DmaLayout, SlotsStayInTheirPagesAndBuffersDoNotOverlap) {
    const LayoutCase& c = GetParam();
    const VorlDmaLayout layout(c.slot, c.packets, c.header_only, c.first_offset);
    uint32_t previousEnd = c.first_offset;
    for (uint32_t n = 0; n < c.packets; ++n) {
        // Page checks are made relative to first_offset, the buffer's first page boundary, so in
        // the unaligned case a slot at buffer offset 1000 counts as the start of a page.
        const uint32_t offset = layout.SlotOffset(n) - c.first_offset;
        ASSERT_GE(offset + c.first_offset, previousEnd) << "slot " << n;
        if (c.slot <= kIsochPageBytes) {
            ASSERT_EQ(offset / kIsochPageBytes, (offset + c.slot - 1) / kIsochPageBytes)
                << "slot " << n << " crosses a page";
        } else {
            ASSERT_EQ(offset % kIsochPageBytes, 0u) << "a large slot starts a page";
        }
        previousEnd = layout.SlotOffset(n) + c.slot;
    }
    EXPECT_EQ(layout.PayloadExtent(), previousEnd - c.first_offset);
    if (c.header_only) {
        EXPECT_GE(layout.HeaderOnlyOffset(0), previousEnd);
        for (uint32_t n = 0; n < c.packets; ++n) {
            ASSERT_EQ(layout.HeaderOnlyOffset(n) % 8, 0u) << "header-only buffer " << n;
        }
        // The last header-only buffer ends the allocation exactly. Without such buffers only a
        // lower bound holds, because the size also has to leave room for a later first page
        // boundary.
        EXPECT_EQ(layout.BufferBytes(), layout.HeaderOnlyOffset(c.packets - 1) + 8);
    } else {
        EXPECT_GE(layout.BufferBytes(), previousEnd);
    }
    // The size does not depend on where the buffer's first page boundary lies.
    EXPECT_EQ(layout.BufferBytes(),
              VorlDmaLayout(c.slot, c.packets, c.header_only, 0).BufferBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Rings, DmaLayout,
    ::testing::Values(LayoutCase{"Send48k", 552, 1920, true, 0},
                      LayoutCase{"Receive48k", 568, 1920, false, 0},
                      LayoutCase{"Send192kDual", 2120, 480, true, 0},
                      LayoutCase{"SlotOfAPage", 4096, 40, true, 0},
                      LayoutCase{"SlotLargerThanAPage", 4168, 960, true, 0},
                      LayoutCase{"ReceiveLargerThanAPage", 4184, 960, false, 0},
                      LayoutCase{"UnalignedBuffer", 552, 1920, true, 1000}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(DmaLayout, SevenSlotsOf552BytesSharePageAndTheEighthStartsTheNext) {
    // Seven slots fill 3864 bytes; an eighth would end at 4416, past the 4096-byte page, so it
    // moves to the next one. Slots 14 and 15 then lie on the third page, and the extent ends with
    // slot 15, not at the page's end.
    const VorlDmaLayout layout(552, 16, true);
    EXPECT_EQ(layout.SlotOffset(6), 6u * 552);
    EXPECT_EQ(layout.SlotOffset(7), 4096u);
    EXPECT_EQ(layout.SlotOffset(14), 8192u);
    EXPECT_EQ(layout.PayloadExtent(), 8192u + 2 * 552);
}

} // namespace
