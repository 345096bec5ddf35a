// olbin-simhost: runs a simulated computer (the driver and its simulated devices) and reports
// what the driver made of them. Options in SimHostOptions.h.
#include "sim/host/SimHostOptions.h"
#include "sim/host/SimHostRun.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    olbin::sim::SimHostOptions options;
    try {
        options = olbin::sim::parse_simhost_options(args);
    } catch (const olbin::sim::SimHostOptionError& error) {
        std::cerr << "olbin-simhost: " << error.what() << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << olbin::sim::simhost_usage();
        return 0;
    }
    return olbin::sim::run_simhost(options, std::cout, std::cerr);
}
