// libFuzzer target: the mixer settings file reader over any bytes (see
// mixer_settings_harness.h). A failed check aborts with its description. For example
//   build/<dir>/fuzz/mixer_settings_fuzz NEW tests/mixer/seeds -max_total_time=60
#include "fuzz/mixer_settings_harness.h"

#include <cstdio>
#include <juce_events/juce_events.h>
#include <cstdlib>

// JUCE for the whole run, never shut down: at exit its own statics may already be gone.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string failure = mixer_fuzz::RunSettingsHarness(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "mixer_settings_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
