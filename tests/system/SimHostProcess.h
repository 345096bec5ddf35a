// olbin-simhost run as its own process, the way scripts/run starts it: its standard output and
// error captured in temporary files named by process and test, since other builds may run these
// tests at the same time.
#pragma once

#include <cstdint>
#include <string>

namespace olbin::sim::test {

// The seed of the runs a test configures: OLBIN_TEST_SEED when set (decimal or 0x hex), so a
// failure can be replayed, else the configuration's default. A failing test of this program
// prints it.
uint64_t test_seed();

struct HostRun {
    int status = -1; // exit status, -1 when the program did not exit
    std::string out;
    std::string err;        // standard error without the kernel log's lines
    std::string kernel_log; // those lines ("[  12.345678] text"), in order
};

// Splits olbin-simhost's standard error into its own messages and the kernel log it echoes.
void split_kernel_log(const std::string& text, std::string& messages, std::string& kernel_log);

// The whole text of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// A shipped configuration by file name.
std::string config_path(const std::string& name);
// A path prefix for the current test's temporary files.
std::string temp_base();
// Runs olbin-simhost with `arguments` (shell words) until it exits.
HostRun simhost(const std::string& arguments);

} // namespace olbin::sim::test
