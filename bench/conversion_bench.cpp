// Cost of the sample conversions as the audio engine uses them, each beside memcpy of the same
// bytes in the same run, so the ratio holds across machines better than the nanoseconds do.
//
// Output: one call per frame into data-packet payloads (8 frames a packet as at 48 kHz, blocks
// of the channels' quadlets plus a MIDI quadlet, 8-byte CIP header), 512 frames an iteration, in
// ns per frame. Input: one call over 512 frames of interleaved samples, in ns per sample.
// The Scalar rows run the scalar forms of the same contracts, to show what the vector path buys.
#include "kext/conversion/Vorl1394AudioBlitter.h"
#include "kext/conversion/Vorl1394AudioClip.h"
#include "kext/conversion/Vorl1394SampleScalar.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using OutputConverter = void (*)(const float*, int32_t*, uint32_t);
using InputConverter = void (*)(const int32_t*, float*, uint32_t);

constexpr uint32_t kFrames = 512;
constexpr uint32_t kFramesPerPacket = 8;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Reports the conversion as the benchmark's time and both costs per unit, with their ratio.
void SetCounters(benchmark::State& state, double convert_seconds, double memcpy_seconds,
                 double units, const char* unit_name) {
    const double per_unit = 1e9 / (static_cast<double>(state.iterations()) * units);
    state.counters[std::string("ns_per_") + unit_name] = convert_seconds * per_unit;
    state.counters[std::string("memcpy_ns_per_") + unit_name] = memcpy_seconds * per_unit;
    state.counters["ratio_to_memcpy"] = memcpy_seconds > 0 ? convert_seconds / memcpy_seconds : 0;
}

void OutputConversion(benchmark::State& state, OutputConverter convert) {
    const auto channels = static_cast<uint32_t>(state.range(0));
    const uint32_t dbs = channels + 1;
    // Each packet's payload starts 16-byte aligned, as DCL buffers do.
    const uint32_t packet_quadlets = (2 + kFramesPerPacket * dbs + 3) & ~3u;
    std::vector<int32_t> payloads(kFrames / kFramesPerPacket * packet_quadlets + 4);
    auto* base = reinterpret_cast<int32_t*>((reinterpret_cast<uintptr_t>(payloads.data()) + 15) &
                                            ~uintptr_t{15});
    std::vector<int32_t*> frame_quadlets(kFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
        frame_quadlets[f] =
            base + f / kFramesPerPacket * packet_quadlets + 2 + f % kFramesPerPacket * dbs;
    }
    std::mt19937 random(1);
    std::vector<float> mix(kFrames * channels);
    for (float& x : mix) {
        x = std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    }

    double convert_seconds = 0;
    double memcpy_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (uint32_t f = 0; f < kFrames; ++f) {
            convert(mix.data() + f * channels, frame_quadlets[f], channels);
        }
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        for (uint32_t f = 0; f < kFrames; ++f) {
            std::memcpy(frame_quadlets[f], mix.data() + f * channels, channels * 4);
        }
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        convert_seconds += Seconds(t1 - t0);
        memcpy_seconds += Seconds(t2 - t1);
    }
    SetCounters(state, convert_seconds, memcpy_seconds, kFrames, "frame");
}

// Source and destination of an input conversion, each 64-byte aligned, the destination's place
// in its 4 KiB page half a page from the source's. glibc copies blocks of these sizes with
// `rep movsb`, which on AMD Zen 3 runs about twenty times slower when the destination lies just
// above the source modulo 4 KiB: two vectors allocated one after the other lie 16 bytes apart
// that way, and memcpy then took 2 ns a sample instead of under 0.1. Both operations run on the
// same two buffers, warm in the cache, as the engine's are when it converts.
class InputBuffers {
public:
    explicit InputBuffers(uint32_t samples)
        : bytes_((std::size_t{samples} * 4 + kPage - 1) / kPage * kPage),
          storage_(2 * bytes_ + 3 * kPage) {
        const auto first =
            (reinterpret_cast<uintptr_t>(storage_.data()) + kPage - 1) & ~(kPage - 1);
        source_ = reinterpret_cast<int32_t*>(first);
        destination_ = reinterpret_cast<float*>(first + bytes_ + kPage + kPage / 2);
    }
    int32_t* source() const { return source_; }
    float* destination() const { return destination_; }

private:
    static constexpr uintptr_t kPage = 4096;
    std::size_t bytes_;
    std::vector<std::byte> storage_;
    int32_t* source_ = nullptr;
    float* destination_ = nullptr;
};

void InputConversion(benchmark::State& state, InputConverter convert) {
    const auto samples = static_cast<uint32_t>(kFrames * state.range(0));
    InputBuffers buffers(samples);
    int32_t* source = buffers.source();
    float* destination = buffers.destination();
    std::mt19937 random(2);
    for (uint32_t i = 0; i < samples; ++i) {
        source[i] = static_cast<int32_t>(random() & ~0xFFu);
    }
    benchmark::DoNotOptimize(source);
    benchmark::DoNotOptimize(destination);

    double convert_seconds = 0;
    double memcpy_seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        convert(source, destination, samples);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(destination, source, samples * 4);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        convert_seconds += Seconds(t1 - t0);
        memcpy_seconds += Seconds(t2 - t1);
    }
    SetCounters(state, convert_seconds, memcpy_seconds, samples, "sample");
}

void Channels(benchmark::internal::Benchmark* b) {
    b->ArgName("channels")->Arg(2)->Arg(8)->Arg(18)->Arg(64)->UseManualTime();
}

BENCHMARK_CAPTURE(OutputConversion, Vector, Float32ToSwapInt24_In_32_X86)->Apply(Channels);
BENCHMARK_CAPTURE(OutputConversion, Scalar, vorl_conversion::Float32ToSwapInt24_In_32_Scalar)
    ->Apply(Channels);
BENCHMARK_CAPTURE(InputConversion, NativeVector, NativeInt32ToFloat32_X86)->Apply(Channels);
BENCHMARK_CAPTURE(InputConversion, NativeScalar, vorl_conversion::NativeInt32ToFloat32_Scalar)
    ->Apply(Channels);
BENCHMARK_CAPTURE(InputConversion, SwapVector, SwapInt24_In_32_ToFloat32_X86)->Apply(Channels);
BENCHMARK_CAPTURE(InputConversion, SwapScalar, vorl_conversion::SwapInt24_In_32_ToFloat32_Scalar)
    ->Apply(Channels);

} // namespace

BENCHMARK_MAIN();
