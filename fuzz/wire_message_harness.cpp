/*
 * Turns fuzz input into packets or reader calls and checks the wire decoders against independent
 * expectations. RunWireMessageHarness picks a mode from the first byte and hands the rest to
 * PacketChecks or ReaderCalls. PacketChecks compares the header verdict with its own, decodes by
 * direction, then checks bounds and re-encodes. ReaderCalls steps a MessageReader and a small
 * model side by side and compares them after each call. Both stop at or keep the first failure
 * text, and an empty string means that all checks held.
 */
#include "fuzz/wire_message_harness.h"

#include "platform/user/wire/Messages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace wire_fuzz {
namespace {

using namespace olbin::wire;

// Known-type mode indexes this table modulo its size, so a message type missing here is only
// reached through the other packet modes. Adding or reordering entries changes which type a saved
// input selects.
constexpr std::array kKnownTypes = {
    MessageType::Welcome,
    MessageType::Refused,
    MessageType::Reply,
    MessageType::AsyncResult,
    MessageType::ServiceEvent,
    MessageType::GetMatchingServices,
    MessageType::AddMatchingNotification,
    MessageType::RemoveNotification,
    MessageType::CreatePort,
    MessageType::DestroyPort,
    MessageType::ServiceOpen,
    MessageType::ServiceClose,
    MessageType::SetNotificationPort,
    MessageType::CallMethod,
    MessageType::MapMemory,
    MessageType::FireWireFind,
    MessageType::FireWireOpen,
    MessageType::FireWireClose,
    MessageType::FireWireRead,
    MessageType::FireWireWrite,
    MessageType::SimControl,
    MessageType::Uptime,
};

// ^ The bounds a decoded record must keep. Empty when it does.
std::string Within(const char* what, size_t size, size_t bound) {
    // The bound itself is allowed: a size equal to it passes, one more fails.
    return size <= bound ? ""
                         : std::string(what) + " holds " + std::to_string(size) + ", over " +
                               std::to_string(bound);
}

// Returns the first non-empty text in list order. The whole list is built before the call, so
// every check in it runs even when an early one fails.
std::string First(std::initializer_list<std::string> checks) {
    for (const std::string& check : checks) {
        if (!check.empty()) {
            return check;
        }
    }
    return "";
}

std::string Bounds(const Matching& m) {
    std::string found = First({Within("class name", m.class_name.size(), kMaxStringBytes),
                               Within("name", m.name.size(), kMaxStringBytes),
                               Within("properties", m.properties.size(), kMaxPropertyMatches)});
    // Once something is found, the remaining properties are passed over, so the report stays the
    // earliest one.
    for (const PropertyMatch& property : m.properties) {
        if (found.empty()) {
            found = First({Within("property key", property.key.size(), kMaxStringBytes),
                           Within("property text", property.text.size(), kMaxStringBytes)});
        }
    }
    return found;
}

// Fallback for records without an overload of their own; a non-template overload wins when its
// type matches exactly. A new record with a bounded field therefore compiles without being checked
// until it gets an overload. Overloads must stand before PacketChecks, or Decode would not find
// them and would use this one.
template <class Record> std::string Bounds(const Record&) {
    return "";
}
std::string Bounds(const AsyncResult& m) {
    return Within("arguments", m.args.size(), kMaxAsyncArgs);
}
std::string Bounds(const ServiceEvent& m) {
    return Within("services", m.services.size(), kMaxServicesPerMessage);
}
std::string Bounds(const ServiceList& m) {
    return Within("services", m.services.size(), kMaxServicesPerMessage);
}
std::string Bounds(const NotificationAdded& m) {
    return Within("services", m.initial.size(), kMaxServicesPerMessage);
}
std::string Bounds(const GetMatchingServices& m) {
    return Bounds(m.matching);
}
std::string Bounds(const AddMatchingNotification& m) {
    return First({Within("type", m.type.size(), kMaxStringBytes), Bounds(m.matching)});
}
// The two capacities are numbers stated in the request, not lengths of data inside it, so the
// packet's own size does not limit them and they need an explicit bound.
std::string Bounds(const CallMethod& m) {
    return First(
        {Within("scalar input", m.scalar_input.size(), kMaxScalars),
         Within("structure input", m.structure_input.size(), kMaxStructureBytes),
         Within("scalar output capacity", m.scalar_output_capacity, kMaxScalars),
         Within("structure output capacity", m.structure_output_capacity, kMaxStructureBytes),
         Within("reference", m.reference.size(), kMaxAsyncReferenceWords)});
}
std::string Bounds(const MethodOutput& m) {
    return First({Within("scalar output", m.scalar_output.size(), kMaxScalars),
                  Within("structure output", m.structure_output.size(), kMaxStructureBytes)});
}
// The size here is the amount asked for; the request carries no data of that length.
std::string Bounds(const FireWireRead& m) {
    return Within("read size", m.size, kMaxFireWireBytes);
}
std::string Bounds(const FireWireWrite& m) {
    return Within("data", m.data.size(), kMaxFireWireBytes);
}
std::string Bounds(const FireWireData& m) {
    return Within("data", m.data.size(), kMaxFireWireBytes);
}
std::string Bounds(const SimControl& m) {
    const auto op = static_cast<uint8_t>(m.op);
    // The range test relies on the operations being numbered without gaps from Plug to PinPeaks.
    // An operation added after PinPeaks is reported as unknown until this limit moves.
    if (op < static_cast<uint8_t>(SimControlOp::Plug) ||
        op > static_cast<uint8_t>(SimControlOp::PinPeaks)) {
        return "an unknown control operation " + std::to_string(op);
    }
    return Within("text", m.text.size(), kMaxTextBytes);
}
std::string Bounds(const SimControlAnswer& m) {
    return Within("message", m.message.size(), kMaxTextBytes);
}

class PacketChecks {
public:
    explicit PacketChecks(std::span<const uint8_t> packet) : packet(packet) {}

    std::string Run() {
        const MessageReader reader(packet);
        // Disagreement in either direction is a failure: accepting a bad header is as wrong as
        // refusing a good one.
        if (reader.valid() != HeaderIsSound()) {
            return reader.valid() ? "a header the protocol refuses was accepted"
                                  : "a sound header was refused";
        }
        // Both sides agree that the header is bad, which is a correct outcome with nothing left to
        // decode.
        if (!reader.valid()) {
            return "";
        }
        // Kept as members because Decode needs both to write an identical header when it encodes
        // the record again.
        type = reader.type();
        request_id = reader.request_id();
        if (is_request(type)) {
            ServerDecodes();
        } else {
            ClientDecodes();
        }
        return failure;
    }

private:
    bool HeaderIsSound() const {
        // Must come first: it keeps the copy below inside the packet and the length subtraction
        // from wrapping.
        if (packet.size() < kHeaderBytes || packet.size() > kMaxPacketBytes) {
            return false;
        }
        Header header;
        // Copied rather than cast, since the packet's bytes may not be aligned for a Header.
        std::memcpy(&header, packet.data(), sizeof header);
        // The length counts the payload alone, so a packet with 8 bytes after its header must
        // state 8. The type is not judged here: an unknown one still makes a sound header.
        return header.magic == kMagic && header.version == kProtocolVersion &&
               header.length == packet.size() - kHeaderBytes;
    }

    void Fail(const std::string& what) {
        if (failure.empty()) {
            failure = what;
        }
    }

    // Decodes the packet as `Record` (after a reply's status) and, when that works, checks it.
    template <class Record> void Decode(const char* name, bool reply) {
        // Every attempt starts a new reader, so one reply can be tried as each record in turn from
        // its first payload byte.
        MessageReader reader(packet);
        // The status is kept so that it can be written back in front of the record; otherwise the
        // comparison below would miss those four bytes.
        const int32_t status = reply ? reader.i32() : 0;
        Record record;
        // Not a failure: arbitrary bytes need not form this record. Only records that decode have
        // promises to keep.
        if (!read(reader, record)) {
            return;
        }
        if (const std::string out = Bounds(record); !out.empty()) {
            Fail(std::string(name) + ": " + out);
        }
        MessageWriter writer(type, request_id);
        if (reply) {
            writer.i32(status);
        }
        write(writer, record);
        const std::vector<uint8_t>& again = writer.packet();
        // Compares whole packets, header included. Passing both end iterators makes a difference
        // in length count as a mismatch, so an encoding that is merely a prefix of the packet does
        // not pass.
        if (!std::equal(again.begin(), again.end(), packet.begin(), packet.end())) {
            Fail(std::string(name) + ": the decoded record encodes to other bytes");
        }
    }

    // What the server's session decodes: the typed read of the request's type.
    void ServerDecodes() {
        switch (type) {
        case MessageType::GetMatchingServices:
            return Decode<GetMatchingServices>("GetMatchingServices", false);
        case MessageType::AddMatchingNotification:
            return Decode<AddMatchingNotification>("AddMatchingNotification", false);
        case MessageType::RemoveNotification:
            return Decode<RemoveNotification>("RemoveNotification", false);
        case MessageType::DestroyPort:
            return Decode<DestroyPort>("DestroyPort", false);
        case MessageType::ServiceOpen:
            return Decode<ServiceOpen>("ServiceOpen", false);
        case MessageType::ServiceClose:
            return Decode<ServiceClose>("ServiceClose", false);
        case MessageType::SetNotificationPort:
            return Decode<SetNotificationPort>("SetNotificationPort", false);
        case MessageType::CallMethod:
            return Decode<CallMethod>("CallMethod", false);
        case MessageType::MapMemory:
            return Decode<MapMemory>("MapMemory", false);
        case MessageType::FireWireFind:
            return Decode<FireWireFind>("FireWireFind", false);
        case MessageType::FireWireOpen:
            return Decode<FireWireOpen>("FireWireOpen", false);
        case MessageType::FireWireClose:
            return Decode<FireWireClose>("FireWireClose", false);
        case MessageType::FireWireRead:
            return Decode<FireWireRead>("FireWireRead", false);
        case MessageType::FireWireWrite:
            return Decode<FireWireWrite>("FireWireWrite", false);
        case MessageType::SimControl:
            return Decode<SimControl>("SimControl", false);
        default: {
            // CreatePort and Uptime carry nothing: any payload is refused.
            MessageReader reader(packet);
            // Nothing has been read yet, so complete() may be true only when no payload follows
            // the header. Any request type without a case above also lands here, so a new request
            // with a payload needs its own case.
            if (reader.complete() != (packet.size() == kHeaderBytes)) {
                Fail("an empty request's payload was misjudged");
            }
        }
        }
    }

    // What the client's link decodes: greetings and events by type, replies as every record.
    void ClientDecodes() {
        switch (type) {
        case MessageType::Welcome:
            return Decode<Welcome>("Welcome", false);
        case MessageType::Refused:
            return Decode<Refused>("Refused", false);
        case MessageType::AsyncResult:
            return Decode<AsyncResult>("AsyncResult", false);
        case MessageType::ServiceEvent:
            return Decode<ServiceEvent>("ServiceEvent", false);
        // The packet does not say which request it answers, so all reply records are tried on the
        // same bytes. Several may decode, and each that does must pass the checks by itself.
        case MessageType::Reply:
            Decode<ServiceList>("ServiceList", true);
            Decode<NotificationAdded>("NotificationAdded", true);
            Decode<PortCreated>("PortCreated", true);
            Decode<ConnectionOpened>("ConnectionOpened", true);
            Decode<MethodOutput>("MethodOutput", true);
            Decode<MemoryMapped>("MemoryMapped", true);
            Decode<FireWireOpened>("FireWireOpened", true);
            Decode<FireWireData>("FireWireData", true);
            Decode<FireWireWritten>("FireWireWritten", true);
            Decode<SimControlAnswer>("SimControlAnswer", true);
            Decode<UptimeAnswer>("UptimeAnswer", true);
            return;
        default:
            return; // no end decodes other types
        }
    }

    // A view only: the caller's bytes must outlive this object.
    std::span<const uint8_t> packet;
    MessageType type{};
    uint32_t request_id = 0;
    std::string failure;
};

// A packet of `type` and `request_id` with `payload`, its header stating the length truly.
std::vector<uint8_t> PacketOf(uint16_t type, uint32_t request_id,
                              std::span<const uint8_t> payload) {
    // The type is taken as it comes, known or not. The payload size is not limited here, so a
    // large payload can give a packet over the protocol's maximum, which HeaderIsSound then
    // expects to be refused.
    const Header header{kMagic, kProtocolVersion, type, request_id,
                        static_cast<uint32_t>(payload.size())};
    std::vector<uint8_t> packet(sizeof header + payload.size());
    std::memcpy(packet.data(), &header, sizeof header);
    std::copy(payload.begin(), payload.end(), packet.begin() + sizeof header);
    return packet;
}

// MessageReader's calls over a payload, each checked against a model of where the reader is.
class ReaderCalls {
public:
    // The model reads the caller's payload while the reader works on the copy inside `packet`.
    // Only the payload is under test, so any sound header would do.
    ReaderCalls(std::span<const uint8_t> calls, std::span<const uint8_t> payload)
        : calls(calls), payload(payload),
          packet(PacketOf(static_cast<uint16_t>(MessageType::Reply), 1, payload)) {}

    std::string Run() {
        MessageReader reader(packet);
        if (!reader.valid()) {
            return "a sound packet was refused";
        }
        // Two bytes make one call, operation then argument, and an odd byte at the end is ignored.
        // The loop goes on after the reader has failed, so it also checks that a failed reader
        // stays failed.
        for (size_t i = 0; i + 1 < calls.size() && failure.empty(); i += 2) {
            Call(reader, calls[i], calls[i + 1]);
            if (reader.failed() != failed) {
                Fail("the reader's failure state differs from the model's");
            }
            // Complete means no failure so far and every payload byte consumed; for an empty
            // payload that holds from the start.
            if (reader.complete() != (!failed && offset == payload.size())) {
                Fail("complete() differs from the model");
            }
        }
        return failure;
    }

private:
    void Fail(const std::string& what) {
        if (failure.empty()) {
            failure = what;
        }
    }

    // The model's next `size` bytes, or nothing when they are not there (the reader fails).
    bool Take(void* out, size_t size) {
        // `offset` never passes the payload's end, so the subtraction cannot wrap. A short read
        // consumes nothing and gives zeros: with 3 bytes left, a u32 sets `failed`, leaves
        // `offset` alone and yields 0, and the reader is expected to return the same.
        if (failed || payload.size() - offset < size) {
            failed = true;
            std::memset(out, 0, size);
            return false;
        }
        std::memcpy(out, payload.data() + offset, size);
        offset += size;
        return true;
    }

    // Takes the value in the host's byte order. It is set on both paths, since Take zeroes it on
    // failure.
    template <class T> T Fixed() {
        T value;
        Take(&value, sizeof value);
        return value;
    }

    // A length-prefixed field of `unit`-byte items, at most `max` items.
    std::span<const uint8_t> Counted(size_t max, size_t unit) {
        const uint32_t count = Fixed<uint32_t>();
        // Dividing the remaining bytes avoids multiplying an untested count, which could overflow.
        // With 20 bytes left and 8-byte items, 20 / 8 is 2, so a count of 2 takes 16 bytes and a
        // count of 3 fails. The prefix stays consumed after a failure, which has no effect because
        // later reads fail anyway.
        if (failed || count > max || (payload.size() - offset) / unit < count) {
            failed = true;
            return {};
        }
        const std::span<const uint8_t> field = payload.subspan(offset, size_t{count} * unit);
        offset += field.size();
        return field;
    }

    // Both values deduce one T, so a reader call whose return type differs from the model's does
    // not compile.
    template <class T> void Expect(const char* call, T got, T want) {
        if (got != want) {
            Fail(std::string(call) + " returned another value than the payload holds");
        }
    }

    // Makes one reader call and the model's equivalent, then compares the results. The argument
    // serves as the limit for the counted reads: 127 means 127, 128 means 32768 and 255 means
    // 65280.
    void Call(MessageReader& reader, uint8_t op, uint8_t arg) {
        // Bounds up to the largest the decoders use, and small ones that bite.
        const size_t max = arg < 128 ? arg : size_t{arg} * 256;
        switch (op % 9) {
        case 0:
            // The two arguments may be evaluated in either order; reader and model share no state,
            // so the result is the same.
            return Expect("u8", reader.u8(), Fixed<uint8_t>());
        case 1:
            return Expect("u16", reader.u16(), Fixed<uint16_t>());
        case 2:
            return Expect("u32", reader.u32(), Fixed<uint32_t>());
        case 3:
            return Expect("i32", reader.i32(), Fixed<int32_t>());
        case 4:
            return Expect("u64", reader.u64(), Fixed<uint64_t>());
        case 5: {
            const uint8_t value = Fixed<uint8_t>();
            // A byte other than 0 or 1 is a failure, and it must be recorded before the comparison
            // so that the expected value becomes false. A byte of 2 is thus consumed, sets
            // `failed` and expects false.
            failed = failed || value > 1;
            return Expect("boolean", reader.boolean(), !failed && value == 1);
        }
        case 6: {
            const std::string got = reader.string(max);
            // On failure the model's field is empty, so the reader is expected to return an empty
            // string too.
            const std::span<const uint8_t> want = Counted(max, 1);
            return Expect("string", got, std::string(want.begin(), want.end()));
        }
        case 7: {
            const std::vector<uint8_t> got = reader.bytes(max);
            const std::span<const uint8_t> want = Counted(max, 1);
            return Expect("bytes", got, std::vector<uint8_t>(want.begin(), want.end()));
        }
        default: {
            // Here the limit counts 8-byte items, not bytes. It is at most 65280, so the narrowing
            // loses nothing.
            const std::vector<uint64_t> got = reader.u64_list(static_cast<uint32_t>(max));
            const std::span<const uint8_t> want = Counted(max, sizeof(uint64_t));
            std::vector<uint64_t> values(want.size() / sizeof(uint64_t));
            // An empty field may have a null data pointer, which memcpy must not be given. The
            // copy also avoids reading unaligned payload bytes as 64-bit values.
            if (!values.empty()) {
                std::memcpy(values.data(), want.data(), want.size());
            }
            return Expect("u64_list", got, values);
        }
        }
    }

    std::span<const uint8_t> calls;
    std::span<const uint8_t> payload;
    std::vector<uint8_t> packet;
    size_t offset = 0;
    // Once true it stays true; Take and Counted then refuse every further read.
    bool failed = false;
    std::string failure;
};

uint32_t U32At(std::span<const uint8_t> bytes, size_t offset) {
    uint32_t value = 0;
    // `offset` must not exceed the size, or the subtraction wraps. When fewer than four bytes
    // remain, the others stay zero.
    std::memcpy(&value, bytes.data() + offset, std::min(sizeof value, bytes.size() - offset));
    return value;
}

} // namespace

std::string RunWireMessageHarness(const uint8_t* data, size_t size) {
    // Without a first byte there is no mode to pick, so the input passes.
    if (size == 0) {
        return "";
    }
    const std::span<const uint8_t> input(data, size);
    const std::span<const uint8_t> rest = input.subspan(1);
    // The remainder makes every first byte usable: 5 selects mode 1, the same as 1 does.
    switch (input[0] % kModes) {
    case kModeRawPacket:
        return PacketChecks(rest).Run();
    case kModeKnownType:
    case kModeAnyType: {
        // Type (2 bytes), request id (4), payload.
        if (rest.size() < 6) {
            return "";
        }
        // The low byte comes first: the bytes 0x34 0x12 give 0x1234.
        const uint16_t raw = static_cast<uint16_t>(rest[0] | rest[1] << 8);
        // Known-type mode folds the value into the table. With its 22 entries, a raw value of 24
        // picks index 2, Reply.
        const uint16_t type = input[0] % kModes == kModeAnyType
                                  ? raw
                                  : static_cast<uint16_t>(kKnownTypes[raw % kKnownTypes.size()]);
        // Held in a local because PacketChecks only views it; it has to live until Run returns.
        const std::vector<uint8_t> packet = PacketOf(type, U32At(rest, 2), rest.subspan(6));
        return PacketChecks(packet).Run();
    }
    default: {
        // The number of call bytes (two per call), the calls, then the payload.
        if (rest.empty()) {
            return "";
        }
        // Calls are cut to what is there. If the count byte is 10 and 7 bytes follow, it asks for
        // 20, gets 7 and leaves the payload empty; the seventh byte has no partner and is not
        // used.
        const size_t call_bytes = std::min<size_t>(size_t{rest[0]} * 2, rest.size() - 1);
        const std::span<const uint8_t> calls = rest.subspan(1, call_bytes);
        // Cut to the protocol's limit because ReaderCalls treats a refused packet as a failure, so
        // the packet it builds must not be too long.
        const std::span<const uint8_t> payload =
            rest.subspan(1 + call_bytes)
                .first(std::min(rest.size() - 1 - call_bytes, kMaxPayloadBytes));
        return ReaderCalls(calls, payload).Run();
    }
    }
}

} // namespace wire_fuzz
