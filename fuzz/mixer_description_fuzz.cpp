// libFuzzer target: the mixer description reader over any text (see
// mixer_description_harness.h). A failed check aborts with its description. The built-in
// descriptions make a good start, for example
//   build/<dir>/fuzz/mixer_description_fuzz -dict=fuzz/mixer_description.dict NEW \
//       tests/mixer/seeds -max_total_time=60
#include "fuzz/mixer_description_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string failure = mixer_fuzz::RunDescriptionHarness(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "mixer_description_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
