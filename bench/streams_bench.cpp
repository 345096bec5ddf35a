// The packet engines' cost per packet: FillFirewireBuffers on a send group and
// ReadFirewireBuffers on a receive group, at DBS 17 (48 kHz, 16 channels and MIDI) and DBS 65
// (96 kHz, 64 channels and MIDI), with the worst group against the group's period (12 packets,
// 1.5 ms).
//
// The send stream runs against a locked reference with a constant spacing; the receive stream
// is the reference itself, reading a ring of continuous packets into a bound engine buffer, as
// it does when the engine runs. Neither carries MIDI bytes (midi_bench does).
#include "bench/StreamBenchRig.h"

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

using olbin::bench::ReceiveRig;
using olbin::bench::SendRig;
using olbin::bench::Shape;
using olbin::bench::TimeGroups;

Shape ShapeOf(int64_t dbs) {
    return dbs == 65 ? Shape{96000, 64} : Shape{48000, 16};
}

void TransmitFill(benchmark::State& state) {
    SendRig rig(ShapeOf(state.range(0)), 1, 0);
    TimeGroups(state, rig.s.packets_per_group, [&] { rig.FillNextGroup(); });
}

void ReceiveRead(benchmark::State& state) {
    ReceiveRig rig(ShapeOf(state.range(0)), 1, 0);
    if (!rig.WarmUp()) {
        state.SkipWithError("the ring did not read cleanly");
        return;
    }
    TimeGroups(state, rig.s.packets_per_group, [&] { rig.ReadNextGroup(); });
}

} // namespace

BENCHMARK(TransmitFill)->ArgName("dbs")->Arg(17)->Arg(65);
BENCHMARK(ReceiveRead)->ArgName("dbs")->Arg(17)->Arg(65);

BENCHMARK_MAIN();
