// The trace service's wire format: the message its clients send it, the requests they make, and
// the layout of the log state blocks and entries the service shares with them.
//
// A client sends the service kQLMRequestMessageType with a 248-byte IOExternalMethodArguments
// record as the argument (magic in `version`, request in `selector`, input and output in the
// structure fields). It then appends entries to the rings directly, through the state block's
// fields at the offsets below. Header only, no kernel objects: the kernel client and the service
// both compile it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olbin::trace {

// Registry name under which the service is published and found.
inline constexpr const char* kQLMServiceName = "qz_hollenwerk_QLM_Driver_Service";

// IOService::message type of a request; the argument is the request record.
inline constexpr uint32_t kQLMRequestMessageType = 0x7CA7D1CE;

// Request record magic, and the first word of the version answer.
inline constexpr uint32_t kQLMMagic = 12295; // 0x3007

enum QLMRequest : uint32_t {
    // No input; 16 bytes out, the first uint32 kQLMMagic.
    kQLMRequestVersion = 0,
    // uint32 log name in; 8 bytes out: the kernel address of that log's state block.
    kQLMRequestLogState = 1,
};
inline constexpr uint32_t kQLMVersionAnswerBytes = 16;
inline constexpr uint32_t kQLMLogStateAnswerBytes = 8;

// Log names: the bytes "STND" and "REAL" read as a little-endian uint32.
inline constexpr uint32_t kQLMLogStandard = 0x444E5453;
inline constexpr uint32_t kQLMLogRealTime = 0x4C414552;

// Byte offsets inside a log state block, which is kQLMStateBlockBytes long and 8-byte aligned.
// Clients use only these fields; the service owns the rest.
inline constexpr size_t kQLMStateEntriesOffset = 0x40;      // uint64: address of the entry array
inline constexpr size_t kQLMStateIndexMaskOffset = 0x4C;    // uint32: entries - 1, a power of two
inline constexpr size_t kQLMStateWriteCounterOffset = 0x50; // uint32: atomic, +1 per entry
inline constexpr size_t kQLMStateEnableOffset = 0x54;       // uint32: enabled class bits
inline constexpr size_t kQLMStateTriggerOffset = 0x58;      // uint32: classes that start the stop
inline constexpr size_t kQLMStateCountdownOffset = 0x5C;    // uint32: entries left; 0 = idle
inline constexpr size_t kQLMStateBlockBytes = 0x60;

// One entry of a ring, 48 bytes. `cls` is 0 while a writer fills the entry and is stored last,
// so a non-zero class marks the entry complete.
struct QLMLogEntry {
    uint32_t id;      // message number
    uint32_t cls;     // class bits of the message
    uint64_t time_ns; // system uptime in nanoseconds
    uint64_t args[4];
};
static_assert(sizeof(QLMLogEntry) == 48);
static_assert(offsetof(QLMLogEntry, id) == 0);
static_assert(offsetof(QLMLogEntry, cls) == 4);
static_assert(offsetof(QLMLogEntry, time_ns) == 8);
static_assert(offsetof(QLMLogEntry, args) == 16);

// Length of the stop countdown a trigger class starts: the triggering entry and 49 more.
inline constexpr uint32_t kQLMStopCountdown = 50;

// Class bits of the messages. A message of class c is sent only when every bit of c is set in
// its log's enable word; the driver combines one level bit with at most one category bit.
enum QLMClass : uint32_t {
    kQLMClassFailure = 0x40,
    kQLMClassUnexpected = 0x80,
    kQLMClassProgress = 0x100,
    kQLMClassDetail = 0x200,
    kQLMClassStreamSetup = 0x400,
    kQLMClassAudioEngine = 0x1000,
    kQLMClassMidi = 0x4000,
    kQLMClassControlPanel = 0x10000,
};

} // namespace olbin::trace
