// The socket protocol's decoders over any bytes: shared by the libFuzzer target
// (wire_message_fuzz.cpp) and the seeded GoogleTest that runs it in the normal build
// (tests/platform/user/wire).
//
// The first input byte picks how the rest is used:
//  - as a whole packet, header included, exactly as a peer could send it;
//  - as a message type (one the protocol knows, or any 16-bit value), a request id and a
//    payload, under a header that states the length truly, so the payloads reach the decoders;
//  - as a sequence of MessageReader calls over a payload.
// For a packet it checks that MessageReader accepts exactly the headers the protocol allows,
// then decodes the payload as every record of the message's direction: a request as the
// server's session does (the typed read of its type), a greeting, event or reply as the
// client's link does (a reply's status first, then each reply record). A record that decodes
// must keep every bound of WireFormat.h and encode back to the very same packet, so nothing is
// misread, skipped or left over. For the reader calls it checks each value, the failure state
// and complete() against a model of the payload. Out-of-bounds reads are the sanitizers' to
// find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wire_fuzz {

// The first byte's modes.
inline constexpr uint8_t kModeRawPacket = 0;
inline constexpr uint8_t kModeKnownType = 1;
inline constexpr uint8_t kModeAnyType = 2;
inline constexpr uint8_t kModeReaderCalls = 3;
inline constexpr uint8_t kModes = 4;

// Runs one input. Returns an empty string when every check held, else the first failure.
std::string RunWireMessageHarness(const uint8_t* data, size_t size);

} // namespace wire_fuzz
