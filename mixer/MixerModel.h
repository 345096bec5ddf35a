// The mixer model of one device: the routing and stream configuration of the device's three rate
// modes, the mixers with their channels, master, labels and mute, solo and Direct Out state, and
// the coefficient store that the mixers compute into.
//
// RouteTable and StreamConfig are the blocks handed unchanged to the EAP device's writeRouter and
// writeStreamConfig, so their byte layout is fixed (checked below).
//
// Threads: a MixerModel is plain data. The engine's model belongs to the message thread; a
// description is parsed into a scratch copy and committed only when it is valid.
#pragma once

#include <cstdint>
#include <cstddef>

constexpr int kRateModes = 3;
constexpr int kMaxRoutes = 256;
constexpr int kMaxStreamEntries = 6;
constexpr int kStreamNamesBytes = 256;
constexpr int kMaxMixers = 18;
constexpr int kMaxChannels = 32;
constexpr int kMaxLabels = 8;
constexpr int kNameBytes = 16;
constexpr int kDescriptionBytes = 64;
constexpr int kLabelBytes = 32;

// The coefficient store covers mixers 0..7 (two outputs each) and their inputs 0..17.
constexpr int kCoefficientOutputs = 16;
constexpr int kCoefficientInputs = 18;
constexpr int kCoefficientMixers = kCoefficientOutputs / 2;

constexpr uint32_t kModeMaskValid = 0x80000000u;
// EAP rate-mode flag of mode r: 0x10000 << r (low, mid, high).
constexpr uint32_t modeFlag(int mode) { return 0x10000u << mode; }

struct RouteTable {
    uint32_t count;
    uint32_t routes[kMaxRoutes];
};
static_assert(sizeof(RouteTable) == 1028);
static_assert(offsetof(RouteTable, routes) == 4);

struct StreamEntry {
    uint32_t numAudioSeq;
    uint32_t numMidiSeq;
    char names[kStreamNamesBytes];
    uint32_t ac3Caps;
};
static_assert(sizeof(StreamEntry) == 268);
static_assert(offsetof(StreamEntry, names) == 8);
static_assert(offsetof(StreamEntry, ac3Caps) == 264);

struct StreamConfig {
    uint32_t numTx;
    uint32_t numRx;
    StreamEntry entries[kMaxStreamEntries];
};
static_assert(sizeof(StreamConfig) == 1616);
static_assert(offsetof(StreamConfig, entries) == 8);

struct RateModeConfig {
    RouteTable active;     // the routes sent to the device
    RouteTable normal;     // ROUTES of the description
    RouteTable directOut;  // DIROUT_ROUTES of the description
    StreamConfig streams;
};

struct MixerChannel {
    int32_t gainIndex;
    float gainLinear;
    int32_t pan;  // -50 full left .. 0 centre .. 50 full right; other values are kept
    int32_t peakId;
    float meterScale;
    char name[kNameBytes];  // NUL-terminated UTF-8; a line feed breaks the strip's caption
    int32_t xOffset;
};

struct MixerMaster {
    int32_t gainIndex;
    float gainLinear;
    bool muting;
    int32_t peakId0;
    int32_t peakId1;
    char name[kNameBytes];
    int32_t xOffset;
    int32_t labelCount;
};

struct MixerRecord {
    char name[kNameBytes];
    char description[kDescriptionBytes];
    uint16_t numChannels;
    MixerChannel channels[kMaxChannels];
    MixerMaster master;
    char labelNames[kMaxLabels][kLabelBytes];
    int32_t labelX[kMaxLabels];
    uint32_t mutes;     // effective mute bits, bit n = channel n
    uint32_t wasMuted;  // the user's own mute bits, kept while solo is active
    uint32_t solos;
    int32_t directOut;  // 0 off, non-zero on
    int32_t dirOutRoutes[kRateModes][2];
};

struct MixerModel {
    uint32_t modeMask;  // kModeMaskValid plus modeFlag(r) of each rate mode described
    int32_t numMixers;
    RateModeConfig modes[kRateModes];
    MixerRecord mixers[kMaxMixers];
    uint32_t coefficients[kCoefficientOutputs][kCoefficientInputs];
};

// Empties the routing, stream configuration, coefficients and mixer count; the mixer records stay
// as they are but are out of use.
void clearConfiguration(MixerModel& model);

// Sets the two Direct Out route words of `mixer` in every rate mode's active table from the
// Direct Out table when the mixer's Direct Out is on, else from the normal table. An index
// outside the mode's route count is skipped.
void switchDirectOutRoutes(MixerModel& model, int mixer);
