// libFuzzer target: the packet engines over MIDI rings that a hostile client writes (see
// midi_engine_harness.h). A failed check aborts with its description.
#include "fuzz/midi_engine_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = midi_fuzz::RunMidiEngineHarness(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "midi_engine_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
