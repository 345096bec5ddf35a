// libFuzzer target: the online OHCI database reader over any bytes (see
// ohci_database_harness.h). A failed check aborts with its description.
#include "fuzz/ohci_database_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string failure = ohci_fuzz::RunOhciDatabaseHarness(data, size);
    if (!failure.empty())
    {
        std::fprintf(stderr, "ohci_database_fuzz: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
