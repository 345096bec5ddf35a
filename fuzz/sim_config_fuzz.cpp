// libFuzzer target: the simulated computer's JSON readers over any text (see
// sim_config_harness.h). A failed check aborts with its description. sim_config.dict holds the
// readers' keys and words; the shipped configurations make a good start, for example
//   build/<dir>/fuzz/sim_config_fuzz -dict=fuzz/sim_config.dict NEW sim/configs -max_total_time=60
// (libFuzzer adds the inputs it finds to the first directory, NEW).
#include "fuzz/sim_config_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = sim_fuzz::RunSimConfigHarness(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "sim_config_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
