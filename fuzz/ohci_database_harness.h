// The online OHCI database reader over any bytes: shared by the libFuzzer target
// (ohci_database_fuzz.cpp) and the seeded GoogleTest that runs it in the normal build
// (tests/cpl/ohci).
//
// The bytes are the downloaded document. The harness reads them as the control panel does and
// checks that a refused document leaves no records; that every text of every record is
// terminated within its field, no longer than its limit and valid UTF-8 (libxml2 hands out
// UTF-8, and a cut must not split a sequence); that reading twice gives the same records; and
// that a lookup by the ids of any record read finds a record with those ids. Memory errors and
// unbounded expansion are the sanitizers' and libFuzzer's limits to find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ohci_fuzz
{
// Runs one input. Returns an empty string when every check held, else the first failure.
std::string RunOhciDatabaseHarness(const uint8_t* data, size_t size);
} // namespace ohci_fuzz
