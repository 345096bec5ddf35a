// What the simulated computer costs in real time: CPU seconds per wall second of
// `olbin-simhost --serve` with the default configuration (two devices, three streams each way at
// 48 kHz) over 10 s after 2 s of start-up, beside CPU seconds per simulated second of the same
// configuration in virtual time, and their ratio (the goal: at most 1.5, and under 5 % of one
// core on the wall clock).
//
// The serving computer is a child process of its own (its CPU read from /proc), on a socket of
// its own. The virtual computer runs in this process at the same time, one simulated second in
// each wall second of the window, so both figures are taken under the same load of the machine.
// `Watched` keeps one `olbin-simctl watch` connected meanwhile: with a client there, per-cycle
// work runs within 1 ms of its time.
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "tests/system/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using olbin::integration::ChildProcess;
using olbin::kernel::ClockMode;
using olbin::sim::SimComputer;
using olbin::sim::SimComputerConfig;
using olbin::sim::SimComputerOptions;

constexpr auto kStartUp = 2s;
constexpr int kSpanSeconds = 10;

const std::string kConfig = std::string(OLBIN_SIM_CONFIG_DIR) + "/default.json";

double own_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User and system time of process `pid`, from /proc (in clock ticks).
double cpu_seconds_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th and
    // 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) {
            ticks += std::stod(field);
        }
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

struct Serving {
    Serving() {
        char pattern[] = "/tmp/olbin-realtime-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        directory = pattern;
        ::setenv("OLBIN_SIMHOST_SOCKET", (directory + "/simhost.sock").c_str(), 1);
        simhost = std::make_unique<ChildProcess>(
            std::vector<std::string>{OLBIN_SIMHOST_BIN, "--config", kConfig, "--serve"});
        if (!simhost->read_line(30s)) {
            std::abort();
        }
    }
    ~Serving() {
        simhost->stop(SIGTERM);
        std::filesystem::remove_all(directory);
    }
    std::string directory;
    std::unique_ptr<ChildProcess> simhost;
};

void cost_beside_virtual(benchmark::State& state, bool watched) {
    double real_per_second = 0;
    double virtual_per_second = 0;
    for (auto _ : state) {
        Serving serving;
        std::unique_ptr<ChildProcess> watcher;
        if (watched) {
            watcher = std::make_unique<ChildProcess>(
                std::vector<std::string>{OLBIN_SIMCTL_BIN, "watch"});
        }
        SimComputerOptions options;
        options.mode = ClockMode::Virtual;
        SimComputer computer(SimComputerConfig::from_file(kConfig), options);
        computer.run_for(kStartUp);
        std::this_thread::sleep_for(kStartUp);

        const pid_t pid = serving.simhost->pid();
        const double real_start = cpu_seconds_of(pid);
        const double virtual_start = own_cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        for (int second = 1; second <= kSpanSeconds; ++second) {
            computer.run_for(1s);
            std::this_thread::sleep_until(wall_start + second * 1s);
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
        real_per_second = (cpu_seconds_of(pid) - real_start) / wall.count();
        virtual_per_second = (own_cpu_seconds() - virtual_start) / kSpanSeconds;
    }
    state.counters["real_cpu_per_wall_s"] = real_per_second;
    state.counters["virtual_cpu_per_sim_s"] = virtual_per_second;
    state.counters["ratio"] = virtual_per_second > 0 ? real_per_second / virtual_per_second : 0;
}

void BM_ServingCostBesideVirtual(benchmark::State& state) {
    cost_beside_virtual(state, false);
}
BENCHMARK(BM_ServingCostBesideVirtual)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ServingCostBesideVirtual_Watched(benchmark::State& state) {
    cost_beside_virtual(state, true);
}
BENCHMARK(BM_ServingCostBesideVirtual_Watched)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
