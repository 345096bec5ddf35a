// libFuzzer target: random MIDI area contents and client activity under the rings' send and
// receive sides (see midi_area_harness.h). A failed check aborts with its description.
#include "fuzz/midi_area_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = midi_fuzz::RunMidiAreaHarness(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "midi_area_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
