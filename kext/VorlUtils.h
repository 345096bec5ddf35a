// The driver's timing and format tables: quadlet byte swaps for register transfers, the maps
// between sample rates, CLOCK indexes, FDF codes, SYT intervals and frames per cycle, the default
// clock-source names, capability-mask ranks, rounding divisions, and the cycle-timer arithmetic
// under both packet engines and the audio engine's sample positions.
//
// Every function is stateless, allocates nothing and takes no lock, so any context may call it:
// the work loop, the isochronous completion callbacks and the audio I/O context, all at once.
// Unknown rates and indexes map to fixed fallback values instead of reporting an error.
#pragma once

#include "shared/bus_timing.h"
#include "shared/cip_header.h"

#include <cstdint>

// Bus time is counted in cycle-timer ticks of 24.576 MHz; an isochronous cycle lasts 125 us.
using ieee1394::kCyclesPerSecond;
using ieee1394::kTicksPerCycle;
using ieee1394::kTicksPerSecond;
// Eight seconds of ticks. Every tick value of the packet engines lies below it and tick
// arithmetic wraps at it, matching the three seconds bits this module produces.
inline constexpr uint32_t kCycleTimerWrapTicks = 8 * kTicksPerSecond; // 0xBB80000
static_assert(kCycleTimerWrapTicks == 0xBB80000);

// A SYT of all ones: the packet carries no presentation time stamp.
using iec61883::kNoSyt;

// A cycle time, time stamp or presentation time of all ones: not known yet, or none.
inline constexpr uint32_t kNoTime = 0xFFFFFFFF;

// Ticks in the 16-cycle span a SYT can express.
inline constexpr uint32_t kSytSpanTicks = 16 * kTicksPerCycle; // 49152

// Fallbacks for values outside the tables.
inline constexpr uint32_t kUnknownSampleRate = 1;
inline constexpr const char* kUnknownClockSourceName = "Unknown";

// AdjustedIndex/RealIndex answer for "no such bit".
inline constexpr uint32_t kNoIndex = 0xFFFFFFFF;

// --- Byte order -----------------------------------------------------------------------------
// Device registers hold big-endian quadlets; these reverse the bytes of each quadlet. Lengths
// count bytes. Only complete quadlets are swapped: trailing bytes of a length that is not a
// multiple of 4 are left as they are (copied unchanged), so no byte at or past the length is
// ever read or written. The buffers need no particular alignment.

// Swaps every complete quadlet of `buffer` in place; used on every block read from a device.
void SwapBuffer(void* buffer, uint32_t length);

// Copies `length` bytes from `source` to `destination`, every complete quadlet byte-reversed;
// used on every block written to a device. The buffers are the same or do not overlap.
void CopySwappedBuffer(void* destination, const void* source, uint32_t length);

// --- Rate tables (rates in Hz; "unknown" is any rate outside 32000..192000's seven values) ----

// IEC 61883-6 sample frequency code for the CIP header's FDF field; 1 for an unknown rate.
uint8_t SampleRateToFDF(uint32_t rate);
// CLOCK index of the rate; 6 for an unknown rate.
uint32_t SampleRateToIndex(uint32_t rate);
// Frames per SYT time stamp (8, 16 or 32); 0 for an unknown rate.
uint32_t GetSYTIntervalBySampleRate(uint32_t rate);
// Largest number of frames one isochronous cycle carries; rate / 8000 rounded up when unknown.
uint32_t SamplingRateToSamplesPerFrameMax(uint32_t rate);
// Nominal frames per cycle: 4, 6, 6, 12, 12, 24, 24 for the table rates; rate / 8000 rounded up
// for an unknown rate.
uint32_t SamplingRateToSamplesPerFrameNominal(uint32_t rate);
// Nominal ticks per frame; 176400 and 192000 deliberately give the 88200 and 96000 values, as
// the nominal SYT spacing is this times the SYT interval. 512 for an unknown rate.
uint32_t SampleRateToSYTDifference(uint32_t rate);
// Frames in 1.25 s; 0 for an unknown rate.
uint32_t GetNumSamplesfor1_25s(uint32_t rate);

// --- Index and name lookups -----------------------------------------------------------------

// Rate of an FDF sample frequency code 0..6; 1 for any larger code.
uint32_t FDFToSampleRate(uint8_t fdf);
// Rate of a CLOCK index 0..6; 1 for any larger index.
uint32_t SampleIndexToSampleRate(uint32_t index);
// Nominal ticks between two SYT time stamps: always two cycles, whatever the rate.
uint32_t GetSYTDifference(uint32_t rate);
// Default name of a SYNC clock-source index; "Unknown" above 12. Static storage.
const char* ClockSourceIndexToDefaultName(uint32_t index);

// Rank of bit `bitIndex` among the set bits of `mask`: the number of set bits among bits
// 0..bitIndex, minus 1 (so an unset bit yields the rank of the highest set bit below it).
// Bit positions count modulo 32; kNoIndex in gives kNoIndex out. The clock selector control
// uses it to turn a SYNC index into a selector value.
uint32_t AdjustedIndex(uint32_t bitIndex, uint32_t mask);
// Position of the set bit of rank `rank` in `mask` (rank 0 = lowest set bit): the inverse of
// AdjustedIndex. kNoIndex for a negative rank or a rank not below the number of set bits.
uint32_t RealIndex(int32_t rank, uint32_t mask);

// --- Rounding divisions ---------------------------------------------------------------------
// (a + h) / b truncated toward zero, with h = b / 2 for a >= 0 and -(b / 2) for a < 0: rounds
// half away from zero for b > 0. The sum is formed without overflow; a zero divisor yields 0 and
// a quotient beyond the result type saturates, so no input traps.
int32_t RoundOffDiv(int32_t a, int32_t b);
// The same in 64 bits; the packet engines turn tick differences into frame counts with it.
int64_t RoundOffDivInt64(int64_t a, int64_t b);

// --- Cycle-timer arithmetic -----------------------------------------------------------------
// A cycle-timer value: bits 25..31 seconds, 12..24 cycle (0..7999), 0..11 tick offset
// (0..3071). A 16-bit cycle time: bits 13..15 low seconds bits, 0..12 cycle. A SYT: bits 12..15
// low cycle nibble, 0..11 tick offset. A tick value: seconds * 24576000 + cycle * 3072 + offset.

// Tick value of a cycle-timer value, all seven seconds bits included; the caller reduces it
// modulo kCycleTimerWrapTicks where it may exceed the wrap.
uint32_t tstampToOffsets(uint32_t cycleTime);
// a - b for tick values, reduced modulo kCycleTimerWrapTicks to the value of smallest
// magnitude. At exactly half the wrap, a - b = W/2 gives -W/2 and b - a = W/2 gives +W/2.
// Arguments at or above the wrap are first reduced modulo it.
int32_t extOffsetDiff(uint32_t a, uint32_t b);
// Full cycle-timer value (three seconds bits) of `syt` at or after the 16-bit cycle time `ref`:
// in the reference's 16-cycle block when its cycle nibble is not below the reference's, else in
// the next block, carrying into the next second (modulo 8) past cycle 7999.
uint32_t extendTstamp(uint16_t ref, uint16_t syt);
// Ticks from `s2` forward to `s1` within the 16-cycle span (1..49152 for SYTs with valid tick
// offsets), modulo 65536: equal SYTs are taken as a whole span (49152) apart, never 0.
uint16_t SYTDiffInOffsets(uint16_t s1, uint16_t s2);
