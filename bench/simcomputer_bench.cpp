// Speed of the simulated computer in virtual time: simulated seconds per wall second with two
// devices streaming 16 channels each way at 48 kHz (one transmitter and one receiver entry of
// 16 channels each, in audio loopback) while the audio application plays the ramp through the
// driver's engine and checks what comes back. Each iteration runs one simulated second; the run
// fails when the ramp did not come back identical.
//
// The driver's share is sampled: a profiling timer (SIGPROF, asked for every 1 ms of this
// process's CPU time; the kernel delivers it at its tick, every 4 ms at 250 Hz) looks at the
// interrupted instruction and counts it as the driver's when it lies in the loaded copy of the
// driver module (its packet engines, the engine's conversions and the rest of its code), else
// as the platform's or the simulator's.
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/host/SimHostAudio.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <link.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/time.h>
#include <ucontext.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using olbin::sim::SimComputer;
using olbin::sim::SimComputerConfig;
using olbin::sim::SimHostAudio;

constexpr long kSampleMicroseconds = 1000;

nlohmann::json device(const char* guid, uint32_t product, uint32_t sort_order) {
    nlohmann::json names = nlohmann::json::array();
    for (int c = 1; c <= 16; ++c) {
        names.push_back("Ch " + std::to_string(c));
    }
    const nlohmann::json entry = {{"audio", 16u}, {"names", names}};
    return {{"guid", guid},
            {"product_id", product},
            {"sort_order", sort_order},
            {"clock", {{"rates", {1u, 2u, 4u}}, {"sources", {0u, 5u, 7u, 8u, 12u}}}},
            {"transmitters", {entry}},
            {"receivers", {entry}},
            {"streaming", {{"loopback", {{"delay_frames", 0u}}}}}};
}

SimComputerConfig two_devices() {
    return SimComputerConfig::from_json(
        {{"devices", {device("0x0A0B0C0000401001", 1, 0), device("0x0A0B0C0001002002", 4, 1)}}});
}

// The driver module's code: the executable segments of the loaded private copy.
struct Range {
    uintptr_t begin = 0;
    uintptr_t end = 0;
};
Range g_driver[8];
std::atomic<int> g_driver_ranges{0};
std::atomic<uint64_t> g_samples{0};
std::atomic<uint64_t> g_driver_samples{0};

int collect_driver(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "OlbinFirewire-") == nullptr) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum && g_driver_ranges < 8; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X) != 0) {
            const uintptr_t begin = info->dlpi_addr + p.p_vaddr;
            g_driver[g_driver_ranges.fetch_add(1)] = {begin, begin + p.p_memsz};
        }
    }
    return 0;
}

void on_profile(int, siginfo_t*, void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    g_samples.fetch_add(1, std::memory_order_relaxed);
    const int ranges = g_driver_ranges.load(std::memory_order_relaxed);
    for (int i = 0; i < ranges; ++i) {
        if (pc >= g_driver[i].begin && pc < g_driver[i].end) {
            g_driver_samples.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

void profile(bool on) {
    if (on) {
        struct sigaction action {};
        action.sa_sigaction = &on_profile;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGPROF, &action, nullptr);
    }
    const itimerval timer{{0, on ? kSampleMicroseconds : 0}, {0, on ? kSampleMicroseconds : 0}};
    setitimer(ITIMER_PROF, &timer, nullptr);
}

void RoundTripTwoDevices(benchmark::State& state) {
    SimComputer computer(two_devices());
    SimHostAudio audio(computer, {});
    if (!audio.start(SimHostAudio::kStartLimit)) {
        state.SkipWithError("the driver's engine never became ready");
        return;
    }
    computer.run_for(1s); // the HAL synchronises, the streams settle
    g_driver_ranges = 0;
    dl_iterate_phdr(&collect_driver, nullptr);
    if (g_driver_ranges == 0) {
        state.SkipWithError("the driver module's code was not found");
        return;
    }
    g_samples = 0;
    g_driver_samples = 0;
    profile(true);
    const auto start = std::chrono::steady_clock::now();
    uint64_t simulated_seconds = 0;
    for (auto _ : state) {
        computer.run_for(1s);
        ++simulated_seconds;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    profile(false);
    const nlohmann::ordered_json report = audio.report();
    if (report.at("mismatched_samples") != 0 || report.at("compared_frames") == 0) {
        // The library may keep the pointer until it reports.
        static std::string why;
        why = "the ramp did not come back identical: " + report.dump();
        state.SkipWithError(why.c_str());
    }
    state.counters["simulated_s_per_wall_s"] = double(simulated_seconds) / wall;
    state.counters["driver_share"] =
        g_samples == 0 ? 0.0 : double(g_driver_samples) / double(g_samples);
    state.counters["profile_samples"] = double(g_samples);
}

BENCHMARK(RoundTripTwoDevices)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
