// libFuzzer target: the socket protocol's decoders over any bytes (see wire_message_harness.h).
// A failed check aborts with its description.
#include "fuzz/wire_message_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = wire_fuzz::RunWireMessageHarness(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "wire_message_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
