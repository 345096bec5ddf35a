// The flash loader's upload through olbin-simhost's socket: firmware_upload (the memory form)
// of 1 MiB into a device whose loader finishes every chunk at once, so what is timed is the
// register traffic itself. Counters: bytes per wall second, block transfers per KiB, and the
// ratio to the simulated bus's asynchronous write limit (512 bytes per request and response,
// each packet taking packet_delay, 2 us).
//
// The program starts its own olbin-simhost --serve (bench/flash_bench.json) on a socket of its
// own and builds the device model on it.
#include "pal/bus.h"
#include "pal/device.h"
#include "pal/fw_library.h"
#include "pal/system.h"
#include "tests/system/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace pelm::vorl;

constexpr uint64_t kGuid = 0x0A0B0C0001002002;
constexpr uint32_t kUploadBytes = 1u << 20;
// The simulated bus's limit: one 512-byte block a request and its response, 2 us a packet.
constexpr double kBlockBytes = 512;
constexpr double kPacketDelaySeconds = 2e-6;
constexpr double kBusLimitBytesPerSecond = kBlockBytes / (2 * kPacketDelaySeconds);

// Counts the block transfers the device object makes through the platform's library.
class counting_library final : public fw_library {
public:
    explicit counting_library(fw_library& platform) : platform_(platform) {}
    std::unique_ptr<fw_interface> device_interface(uint64_t guid) override {
        return std::make_unique<counting_interface>(platform_.device_interface(guid), blocks);
    }
    std::atomic<uint64_t> blocks{0};

private:
    struct counting_interface final : fw_interface {
        counting_interface(std::unique_ptr<fw_interface> inner, std::atomic<uint64_t>& blocks)
            : inner(std::move(inner)), blocks(blocks) {}
        IOReturn Open() override { return inner->Open(); }
        void Close() override { inner->Close(); }
        IOReturn Read(const FWAddress& a, void* b, uint32_t* s, bool f, uint32_t g) override {
            ++blocks;
            return inner->Read(a, b, s, f, g);
        }
        IOReturn Write(const FWAddress& a, const void* b, uint32_t* s, bool f,
                       uint32_t g) override {
            ++blocks;
            return inner->Write(a, b, s, f, g);
        }
        std::unique_ptr<fw_interface> inner;
        std::atomic<uint64_t>& blocks;
    };
    fw_library& platform_;
};

class bench_bus : public bus<device> {
public:
    device* create_device() override { return new device; }
};

class bench_system : public system<bench_bus> {
public:
    bench_bus* create_bus() override { return new bench_bus; }
};

struct Rig {
    Rig() {
        char pattern[] = "/tmp/olbin-flash-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        directory = pattern;
        const std::string socket = directory + "/simhost.sock";
        ::setenv("OLBIN_SIMHOST_SOCKET", socket.c_str(), 1);
        simhost = std::make_unique<olbin::integration::ChildProcess>(std::vector<std::string>{
            OLBIN_SIMHOST_BIN, "--config", OLBIN_FLASH_BENCH_CONFIG, "--serve"});
        if (!simhost->read_line(std::chrono::seconds(30)))
            std::abort();
        counting = std::make_unique<counting_library>(current_fw_library());
        set_fw_library(counting.get());
        for (int attempt = 0; attempt < 200 && !device_ref; ++attempt) {
            system = new bench_system;
            system->create();
            base_guard guard(system.get());
            for (const reference<bench_bus>& bus : system->m_buses)
                if (reference<device> found = bus->find_device(kGuid))
                    device_ref = found;
            if (!device_ref)
                ::usleep(100'000);
        }
        if (!device_ref)
            std::abort();
    }
    ~Rig() {
        device_ref.reset();
        system.reset();
        set_fw_library(nullptr);
        simhost->stop(SIGTERM);
        std::filesystem::remove_all(directory);
    }
    std::string directory;
    std::unique_ptr<olbin::integration::ChildProcess> simhost;
    std::unique_ptr<counting_library> counting;
    reference<bench_system> system;
    reference<device> device_ref;
};

void FirmwareUploadThroughTheSocket(benchmark::State& state) {
    static Rig rig;
    std::vector<unsigned char> data(kUploadBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + i / 4099);
    const uint64_t blocks_before = rig.counting->blocks;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.device_ref->firmware_upload(data.data(), kUploadBytes, "", false));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double iterations = double(state.iterations());
    const double blocks = double(rig.counting->blocks - blocks_before) / iterations;
    state.SetBytesProcessed(int64_t(state.iterations()) * kUploadBytes);
    state.counters["blocks_per_KiB"] = blocks / (kUploadBytes / 1024.0);
    state.counters["ratio_to_bus_limit"] =
        iterations * kUploadBytes / seconds / kBusLimitBytesPerSecond;
}
BENCHMARK(FirmwareUploadThroughTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

BENCHMARK_MAIN();
