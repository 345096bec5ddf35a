// Counts the allocations of the test program it is linked into: its source replaces the global
// operator new and delete, so a test can check that per-packet work allocates nothing.
#pragma once

#include <cstdint>

namespace olbin::sim::test {

// Allocations made through operator new since the program started.
uint64_t allocations_so_far();

} // namespace olbin::sim::test
