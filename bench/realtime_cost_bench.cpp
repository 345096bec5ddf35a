// What the simulated computer costs in real time: CPU seconds per wall second of the default
// configuration (two devices, three streams each way at 48 kHz) on the wall clock, as
// olbin-simhost --serve runs it for 10 s, beside CPU seconds per simulated second of the same
// configuration in virtual time, and their ratio (the goal: at most 1.5, and under 5 % of one
// core on the wall clock). CPU is this process's, all threads.
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using olbin::kernel::ClockMode;
using olbin::sim::SimComputer;
using olbin::sim::SimComputerConfig;
using olbin::sim::SimComputerOptions;

constexpr auto kSpan = 10s;

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

SimComputerConfig default_config() {
    return SimComputerConfig::from_file(std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json");
}

void BM_RealTimeCostBesideVirtual(benchmark::State& state) {
    double real_per_second = 0;
    double virtual_per_second = 0;
    for (auto _ : state) {
        {
            SimComputerOptions options;
            options.mode = ClockMode::Real;
            SimComputer computer(default_config(), options);
            // Past the start-up, as a serving computer spends most of its life.
            std::this_thread::sleep_for(2s);
            const double cpu = cpu_seconds();
            const auto wall = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(kSpan);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - wall;
            real_per_second = (cpu_seconds() - cpu) / elapsed.count();
        }
        {
            SimComputerOptions options;
            options.mode = ClockMode::Virtual;
            SimComputer computer(default_config(), options);
            computer.run_for(2s);
            const double cpu = cpu_seconds();
            computer.run_for(kSpan);
            virtual_per_second = (cpu_seconds() - cpu) / std::chrono::duration<double>(kSpan).count();
        }
    }
    state.counters["real_cpu_per_wall_s"] = real_per_second;
    state.counters["virtual_cpu_per_sim_s"] = virtual_per_second;
    state.counters["ratio"] = virtual_per_second > 0 ? real_per_second / virtual_per_second : 0;
}

BENCHMARK(BM_RealTimeCostBesideVirtual)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
