/*
 * Works out, for each route of a router, the highest level its source has reached since the last
 * reading. set_plan turns route words and coefficients into flat index lists; the sample calls
 * then walk these lists to raise peaks, sending samples through the mixer only where a route reads
 * its result. take_peak reads a peak and clears it. set_plan has to run before the first samples,
 * because the constructor only reserves the offset lists and leaves them empty.
 */
#include "sim/device/SimEapMeters.h"

#include "sim/device/SimAssert.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace olbin::sim {

namespace {

constexpr uint32_t kDeviceCode = 0x00;
constexpr uint32_t kDeviceCodeAlt = 0x40;
constexpr uint32_t kHostCode = 0xb0;
constexpr uint32_t kMixerCode = 0x20;

// Widened to 64 bits so that negating cannot overflow. A sample of -4096 gives level 2 and
// anything below 2048 in magnitude gives 0; -2^23 would give 4096, which the clamp brings to 4095.
uint32_t level_of(int64_t sample) {
    const uint64_t magnitude = uint64_t(sample < 0 ? -sample : sample);
    return uint32_t(
        std::min<uint64_t>(magnitude >> SimEapMeters::kLevelShift, SimEapMeters::kMaxLevel));
}

} // namespace

SimEapMeters::SimEapMeters(uint32_t most_routes, uint32_t mixer_inputs, uint32_t mixer_outputs)
    : most_routes_(most_routes), inputs_(mixer_inputs), outputs_(mixer_outputs),
      peaks_(most_routes, 0), pinned_(most_routes, kNotPinned), route_source_(most_routes, kSilent),
      feeds_mixer_(kMixerBase + mixer_outputs, 0), mixer_in_(mixer_inputs, 0) {
    // Offset lists hold one element more than there are sources, so that source s ends where s + 1
    // begins, even for the last one.
    const uint32_t sources = kMixerBase + outputs_;
    source_first_.reserve(sources + 1);
    routes_by_source_.reserve(most_routes);
    input_first_.reserve(inputs_ + 1);
    input_sources_.reserve(most_routes);
    read_outputs_.reserve(outputs_);
    output_first_.reserve(outputs_ + 1);
    output_terms_.reserve(size_t(outputs_) * inputs_);
}

// Maps the source byte to a dense id that can index the lists. Word 0xb305 has code 0xb3 and
// becomes 32 + 3 = 35; 0x2500 becomes 64 + 5 = 69 if the mixer has more than five outputs.
uint32_t SimEapMeters::source_of(uint32_t route_word) const {
    const uint32_t code = (route_word >> 8) & 0xFF;
    if (code < kDeviceCode + kChannelCodes) {
        return code - kDeviceCode;
    }
    if (code >= kDeviceCodeAlt && code < kDeviceCodeAlt + kChannelCodes) {
        return code - kDeviceCodeAlt;
    }
    if (code >= kHostCode && code < kHostCode + kChannelCodes) {
        return kHostBase + code - kHostCode;
    }
    // Both limits are needed: with 100 outputs, code 0x60 would pass the first one and be taken
    // for output 64, which route words cannot name.
    if (code >= kMixerCode && code < kMixerCode + outputs_ && code < kMixerCode + kChannelCodes) {
        return kMixerBase + code - kMixerCode;
    }
    return kSilent;
}

void SimEapMeters::set_plan(std::span<const uint32_t> routes,
                            std::span<const uint32_t> coefficients) {
    OLBIN_SIM_ASSERT(coefficients.size() == size_t(inputs_) * outputs_);
    // Routes beyond the router's size are ignored, and unused slots up to it become silent in the
    // loop below.
    const uint32_t count = uint32_t(std::min<size_t>(routes.size(), most_routes_));
    const uint32_t sources = kMixerBase + outputs_;
    for (uint32_t r = 0; r < most_routes_; ++r) {
        const uint32_t source = r < count ? source_of(routes[r]) : kSilent;
        // Compared before the id is overwritten. A route that changes only its destination keeps
        // its peak, since the source it measures is the same.
        if (source != route_source_[r]) {
            peaks_[r] = 0;
        }
        route_source_[r] = source;
    }

    // A counting sort: count at s + 1, add up to get start offsets, then place. For route sources
    // 5, 0, 5 the result is routes 1, 0, 2, with source 0 owning the first place and source 5 the
    // next two.
    source_first_.assign(sources + 1, 0);
    for (uint32_t r = 0; r < count; ++r) {
        // Silent routes must stay out: kSilent + 1 wraps to 0 and would shift all the offsets.
        if (route_source_[r] != kSilent) {
            ++source_first_[route_source_[r] + 1];
        }
    }
    for (uint32_t s = 0; s < sources; ++s) {
        source_first_[s + 1] += source_first_[s];
    }
    routes_by_source_.assign(source_first_[sources], 0);
    // A copy serves as the write position per source, so the offsets themselves stay intact for
    // raise.
    std::vector<uint32_t> fill(source_first_.begin(), source_first_.end() - 1);
    for (uint32_t r = 0; r < count; ++r) {
        if (route_source_[r] != kSilent) {
            routes_by_source_[fill[route_source_[r]]++] = r;
        }
    }

    // Mixer inputs: what is routed to 0x20 + j, mixer outputs excepted.
    input_first_.assign(inputs_ + 1, 0);
    std::fill(feeds_mixer_.begin(), feeds_mixer_.end(), 0);
    auto input_of = [this](uint32_t word) -> uint32_t {
        const uint32_t code = word & 0xFF;
        // Codes 0x20-0x3f only: the ones above are outputs and host channels.
        const uint32_t codes = std::min(inputs_, kChannelCodes);
        return code >= kMixerCode && code < kMixerCode + codes ? code - kMixerCode : kSilent;
    };
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t input = input_of(routes[r]);
        // One comparison drops both mixer outputs and silent routes, as kSilent is the largest
        // uint32_t. It also keeps the ids within latest_, which has no room for mixer outputs.
        if (input != kSilent && route_source_[r] < kMixerBase) {
            ++input_first_[input + 1];
        }
    }
    for (uint32_t j = 0; j < inputs_; ++j) {
        input_first_[j + 1] += input_first_[j];
    }
    input_sources_.assign(input_first_[inputs_], 0);
    std::vector<uint32_t> next(input_first_.begin(), input_first_.end() - 1);
    // Has to apply the same test as the counting loop, or the entries would overrun their places.
    // A route word listed twice adds its source twice.
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t input = input_of(routes[r]);
        if (input != kSilent && route_source_[r] < kMixerBase) {
            input_sources_[next[input]++] = route_source_[r];
            feeds_mixer_[route_source_[r]] = 1;
        }
    }

    read_outputs_.clear();
    output_first_.assign(1, 0);
    output_terms_.clear();
    for (uint32_t i = 0; i < outputs_ && i < kChannelCodes; ++i) {
        const uint32_t source = kMixerBase + i;
        // Equal offsets mean that no route reads this output, so it costs nothing per sample.
        if (source_first_[source] == source_first_[source + 1]) {
            continue;
        }
        read_outputs_.push_back(i);
        for (uint32_t j = 0; j < inputs_; ++j) {
            const uint32_t coefficient = coefficients[size_t(i) * inputs_ + j];
            // Terms that could only add 0 are left out: a zero coefficient, or an input that
            // nothing is routed to.
            if (coefficient != 0 && input_first_[j] != input_first_[j + 1]) {
                output_terms_.emplace_back(j, coefficient);
            }
        }
        output_first_.push_back(uint32_t(output_terms_.size()));
    }
}

void SimEapMeters::device_inputs(uint32_t first, uint32_t channels,
                                 std::span<const int32_t> frames) {
    take(0, first, channels, frames);
}

void SimEapMeters::host_channels(uint32_t first, uint32_t channels,
                                 std::span<const int32_t> frames) {
    take(kHostBase, first, channels, frames);
}

void SimEapMeters::take(uint32_t kind_base, uint32_t first, uint32_t channels,
                        std::span<const int32_t> frames) {
    // With zero channels the frame loops below would never advance, and a first code past 31 would
    // make the subtraction wrap.
    if (channels == 0 || first >= kChannelCodes) {
        return;
    }
    // Channels past code 31 are skipped, but the stride stays `channels`: a block of 4 starting at
    // code 30 uses 2 samples of each frame.
    const uint32_t used = std::min(channels, kChannelCodes - first);
    // A route's peak is its source's largest sample of the block: one raise per channel.
    std::array<int32_t, kChannelCodes> largest{};
    bool mixed = false;
    for (uint32_t c = 0; c < used; ++c) {
        mixed = mixed || feeds_mixer_[kind_base + first + c] != 0;
    }
    // The bound admits whole frames only, so a partial one at the end is ignored.
    for (size_t f = 0; f + channels <= frames.size(); f += channels) {
        for (uint32_t c = 0; c < used; ++c) {
            // |-2^23| still fits: samples are 24-bit.
            largest[c] = std::max(largest[c], std::abs(frames[f + c]));
        }
    }
    for (uint32_t c = 0; c < used; ++c) {
        raise(kind_base + first + c, level_of(largest[c]));
    }
    if (mixed && !read_outputs_.empty()) {
        // The mixer sums samples of one instant: frame by frame.
        std::array<uint64_t, kChannelCodes> largest_out{};
        for (size_t f = 0; f + channels <= frames.size(); f += channels) {
            for (uint32_t c = 0; c < used; ++c) {
                latest_[kind_base + first + c] = frames[f + c];
            }
            run_mixer(largest_out);
        }
        // n is the position in read_outputs_, not the output number, so it is translated back
        // before raising.
        for (size_t n = 0; n < read_outputs_.size(); ++n) {
            raise(kMixerBase + read_outputs_[n], level_of(int64_t(largest_out[n])));
        }
    }
}

void SimEapMeters::raise(uint32_t source, uint32_t level) {
    for (uint32_t k = source_first_[source]; k < source_first_[source + 1]; ++k) {
        uint32_t& peak = peaks_[routes_by_source_[k]];
        peak = std::max(peak, level);
    }
}

// Sums the inputs first, because several outputs may share them, then weights them for each read
// output.
void SimEapMeters::run_mixer(std::array<uint64_t, kChannelCodes>& largest) {
    for (uint32_t j = 0; j < inputs_; ++j) {
        int64_t sum = 0;
        for (uint32_t k = input_first_[j]; k < input_first_[j + 1]; ++k) {
            sum += latest_[input_sources_[k]];
        }
        mixer_in_[j] = sum;
    }
    for (size_t n = 0; n < read_outputs_.size(); ++n) {
        int64_t out = 0;
        for (uint32_t k = output_first_[n]; k < output_first_[n + 1]; ++k) {
            out += int64_t(output_terms_[k].second) * mixer_in_[output_terms_[k].first];
        }
        // Dividing once after the sum keeps the fractions together: two inputs of 3 at coefficient
        // 0x2000 give 49152 / 16384 = 3, where dividing each term would give 1 + 1.
        out /= int64_t(kUnityCoefficient);
        largest[n] = std::max(largest[n], uint64_t(out < 0 ? -out : out));
    }
}

uint32_t SimEapMeters::take_peak(uint32_t route) {
    if (route >= most_routes_) {
        return 0;
    }
    // Cleared even while pinned, so after unpinning the route does not report a peak from before
    // the last reading.
    const uint32_t peak = std::exchange(peaks_[route], 0);
    return pinned_[route] == kNotPinned ? peak : pinned_[route];
}

// The bound on the level also keeps kNotPinned distinct from a real one. set_plan leaves pins as
// they are.
void SimEapMeters::pin_peak(uint32_t route, std::optional<uint32_t> level) {
    OLBIN_SIM_ASSERT(route < most_routes_ && (!level || *level <= kMaxLevel));
    pinned_[route] = level ? *level : kNotPinned;
}

} // namespace olbin::sim
