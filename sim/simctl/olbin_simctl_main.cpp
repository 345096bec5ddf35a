// olbin-simctl: a command-line client of the simulated computer that olbin-simhost --serve
// runs, built only on the user library's calls. Commands in SimCtlCommands.h.
#include "sim/simctl/SimCtlCommands.h"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return olbin::simctl::run_simctl(args, std::cout, std::cerr);
}
