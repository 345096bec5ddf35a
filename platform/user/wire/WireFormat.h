// The simulated computer's socket protocol: how olbin-simhost and the user-side library talk
// over one Unix domain socket of type SOCK_SEQPACKET. Each packet is one message: a 16-byte
// header, then `length` bytes of payload (MessageWriter / MessageReader encode it). A message
// may carry at most one file descriptor (SCM_RIGHTS), used only by memory-mapping replies.
//
// Both ends run on the same host, so integers travel in the host's byte order; the header's
// magic word catches a peer of another byte order or protocol. A packet whose header is wrong
// (magic, version, length different from the bytes received) or whose payload does not
// decode exactly is malformed: the receiving end closes that socket and nothing else.
//
// Flow: the server greets every accepted peer with Welcome (or Refused, then closes). The
// client sends requests with a non-zero request id; the server answers each, in order, with a
// Reply carrying the same id. Events (AsyncResult, ServiceEvent) have request id 0 and may
// come at any time; an event caused by a request is always sent before that request's reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olbin::wire {

inline constexpr uint32_t kMagic = 0x534E424Fu; // "OBNS" in memory on a little-endian host
inline constexpr uint16_t kProtocolVersion = 1;

// Bounds of one message and its fields. A peer that exceeds one is malformed.
inline constexpr size_t kHeaderBytes = 16;
inline constexpr size_t kMaxPayloadBytes = 64 * 1024;
inline constexpr size_t kMaxPacketBytes = kHeaderBytes + kMaxPayloadBytes;
inline constexpr size_t kMaxStringBytes = 1024;
inline constexpr size_t kMaxTextBytes = 32 * 1024;      // simulator control texts (JSON)
inline constexpr size_t kMaxStructureBytes = 32 * 1024; // method structure input or output
inline constexpr uint32_t kMaxScalars = 16;             // method scalar inputs or outputs
inline constexpr uint32_t kMaxAsyncReferenceWords = 8;
inline constexpr uint32_t kMaxAsyncArgs = 16;
inline constexpr uint32_t kMaxServicesPerMessage = 256;
inline constexpr uint32_t kMaxPropertyMatches = 8;
inline constexpr uint32_t kMaxFireWireBytes = 2048; // one asynchronous block on the bus

struct Header {
    uint32_t magic;
    uint16_t version;
    uint16_t type;       // MessageType
    uint32_t request_id; // 0 for greetings and events
    uint32_t length;     // payload bytes that follow the header
};
static_assert(sizeof(Header) == kHeaderBytes);
static_assert(offsetof(Header, version) == 4);
static_assert(offsetof(Header, type) == 6);
static_assert(offsetof(Header, request_id) == 8);
static_assert(offsetof(Header, length) == 12);

enum class MessageType : uint16_t {
    // Server to client.
    Welcome = 1,
    Refused = 2,
    Reply = 3,
    AsyncResult = 4,
    ServiceEvent = 5,

    // Client to server: the registry.
    GetMatchingServices = 16,
    AddMatchingNotification = 18,
    RemoveNotification = 19,
    // Notification ports.
    CreatePort = 20,
    DestroyPort = 21,
    // User-client connections.
    ServiceOpen = 22,
    ServiceClose = 23,
    SetNotificationPort = 24,
    CallMethod = 25,
    MapMemory = 26,
    // The FireWire user library.
    FireWireFind = 27,
    FireWireOpen = 28,
    FireWireClose = 29,
    FireWireRead = 30,
    FireWireWrite = 31,
    // The simulated computer itself.
    SimControl = 32,
    Uptime = 33,
};

inline constexpr bool is_request(MessageType type) {
    return static_cast<uint16_t>(type) >= static_cast<uint16_t>(MessageType::GetMatchingServices) &&
           static_cast<uint16_t>(type) <= static_cast<uint16_t>(MessageType::Uptime);
}

// Operations of a SimControl request.
enum class SimControlOp : uint8_t {
    Plug = 1,        // text: path of a device description file
    Unplug = 2,      // guid
    BusReset = 3,    // nothing
    DeviceFaults = 4, // guid, text: the device's fault options as JSON
    DriverStop = 5,   // nothing: every service of the driver terminates, as unloading would
    DriverStart = 6,  // nothing: the driver's personalities match again
    PinPeaks = 7,     // guid, text: blank-separated "I=V" peak pins (sim/device/SimPeakPins.h)
    KernelLog = 8     // guid: the first line's sequence number; the answer text is the next
                      // sequence number on a line of its own, then the stamped lines
};

} // namespace olbin::wire
