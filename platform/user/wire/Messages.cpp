/*
 * Maps each message record to its payload bytes and back. Nothing on the wire names or tags a
 * field, so the order of calls in a write and its read is the format: change both together, or the
 * peer decodes wrong values. Decoders read all fields without checking in between, rely on the
 * reader's sticky failure, and let complete() give the verdict at the end. A false result can
 * leave the record partly filled, so callers must discard it.
 */
#include "platform/user/wire/Messages.h"

namespace olbin::wire {

namespace {

void write_matching(MessageWriter& out, const Matching& matching) {
    out.string(matching.class_name).string(matching.name);
    out.u32(static_cast<uint32_t>(matching.properties.size()));
    // Each property is a key, a flag byte, then either 8 bytes of number or a length-prefixed
    // text, never both. The flag tells the decoder which one follows.
    for (const auto& property : matching.properties) {
        out.string(property.key).u8(property.is_number ? 1 : 0);
        if (property.is_number)
            out.u64(property.number);
        else
            out.string(property.text);
    }
}

void read_matching(MessageReader& in, Matching& matching) {
    matching.class_name = in.string();
    matching.name = in.string();
    const uint32_t count = in.u32();
    // Tested before the resize, so a hostile count cannot make the vector grow. This function
    // returns nothing; fail() is what makes the caller's complete() false. A count that could not
    // be read is 0 and gives an empty list.
    if (count > kMaxPropertyMatches) {
        in.fail();
        return;
    }
    matching.properties.resize(count);
    for (auto& property : matching.properties) {
        property.key = in.string();
        // After a failed read the flag is false and the text empty, so the loop simply runs out,
        // bounded by the count limit.
        property.is_number = in.boolean();
        if (property.is_number)
            property.number = in.u64();
        else
            property.text = in.string();
    }
}

// Always 8 bytes: 2 for node, 2 for high and 4 for low.
void write_address(MessageWriter& out, const FireWireAddress& address) {
    out.u16(address.node).u16(address.high).u32(address.low);
}

void read_address(MessageReader& in, FireWireAddress& address) {
    address.node = in.u16();
    address.high = in.u16();
    address.low = in.u32();
}

// A range test that relies on Plug and PinPeaks being the lowest and highest operations. An
// operation added outside them is refused by the SimControl decoder until these ends are moved.
bool known_control(uint8_t op) {
    return op >= static_cast<uint8_t>(SimControlOp::Plug) &&
           op <= static_cast<uint8_t>(SimControlOp::PinPeaks);
}

} // namespace

void write(MessageWriter& out, const Welcome& m) {
    out.u32(m.server_uid).u32(m.server_pid);
}
// For a greeting or an event the payload starts with the record. For a reply, LinkReply::decode
// first steps over the status, so complete() covers just what follows it.
bool read(MessageReader& in, Welcome& m) {
    m.server_uid = in.u32();
    m.server_pid = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const Refused& m) {
    out.i32(m.status);
}
bool read(MessageReader& in, Refused& m) {
    m.status = in.i32();
    return in.complete();
}

// The fixed fields take 4 + 8 + 8 + 4 + 1 = 25 bytes and the list adds a 4-byte count, so three
// arguments make 53 bytes.
void write(MessageWriter& out, const AsyncResult& m) {
    out.u32(m.port).u64(m.callback).u64(m.refcon).i32(m.result).u8(m.is64 ? 1 : 0);
    out.u64_list(m.args);
}
bool read(MessageReader& in, AsyncResult& m) {
    m.port = in.u32();
    m.callback = in.u64();
    m.refcon = in.u64();
    m.result = in.i32();
    m.is64 = in.boolean();
    m.args = in.u64_list(kMaxAsyncArgs);
    return in.complete();
}

void write(MessageWriter& out, const ServiceEvent& m) {
    out.u32(m.notification).u64_list(m.services);
}
bool read(MessageReader& in, ServiceEvent& m) {
    m.notification = in.u32();
    m.services = in.u64_list(kMaxServicesPerMessage);
    return in.complete();
}

void write(MessageWriter& out, const GetMatchingServices& m) {
    write_matching(out, m.matching);
}
bool read(MessageReader& in, GetMatchingServices& m) {
    read_matching(in, m.matching);
    return in.complete();
}

void write(MessageWriter& out, const ServiceList& m) {
    out.u64_list(m.services);
}
bool read(MessageReader& in, ServiceList& m) {
    m.services = in.u64_list(kMaxServicesPerMessage);
    return in.complete();
}

void write(MessageWriter& out, const AddMatchingNotification& m) {
    out.u32(m.notification).string(m.type);
    write_matching(out, m.matching);
    out.u32(m.port);
}
// The port follows the variable-length matching. If that part is malformed, port reads as 0 and
// the result is false. The type text is only bounded in length here, not compared with known
// names.
bool read(MessageReader& in, AddMatchingNotification& m) {
    m.notification = in.u32();
    m.type = in.string();
    read_matching(in, m.matching);
    m.port = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const NotificationAdded& m) {
    out.u64_list(m.initial);
}
bool read(MessageReader& in, NotificationAdded& m) {
    m.initial = in.u64_list(kMaxServicesPerMessage);
    return in.complete();
}

void write(MessageWriter& out, const RemoveNotification& m) {
    out.u32(m.notification);
}
bool read(MessageReader& in, RemoveNotification& m) {
    m.notification = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const PortCreated& m) {
    out.u32(m.port);
}
bool read(MessageReader& in, PortCreated& m) {
    m.port = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const DestroyPort& m) {
    out.u32(m.port);
}
bool read(MessageReader& in, DestroyPort& m) {
    m.port = in.u32();
    return in.complete();
}

// Fields are written one by one, so this is 12 bytes whatever padding the struct has in memory.
void write(MessageWriter& out, const ServiceOpen& m) {
    out.u64(m.service).u32(m.type);
}
bool read(MessageReader& in, ServiceOpen& m) {
    m.service = in.u64();
    m.type = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const ConnectionOpened& m) {
    out.u32(m.connection);
}
bool read(MessageReader& in, ConnectionOpened& m) {
    m.connection = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const ServiceClose& m) {
    out.u32(m.connection);
}
bool read(MessageReader& in, ServiceClose& m) {
    m.connection = in.u32();
    return in.complete();
}

// 20 bytes; a port of 0 travels like any other value and gets no special treatment here.
void write(MessageWriter& out, const SetNotificationPort& m) {
    out.u32(m.connection).u32(m.type).u32(m.port).u64(m.reference);
}
bool read(MessageReader& in, SetNotificationPort& m) {
    m.connection = in.u32();
    m.type = in.u32();
    m.port = in.u32();
    m.reference = in.u64();
    return in.complete();
}

// Synchronous and asynchronous calls share this layout. With all lists empty it is eight 32-bit
// words, 32 bytes, since the wake port and an empty reference list are still written.
void write(MessageWriter& out, const CallMethod& m) {
    out.u32(m.connection).u32(m.selector).u64_list(m.scalar_input).bytes(m.structure_input);
    out.u32(m.scalar_output_capacity).u32(m.structure_output_capacity);
    out.u32(m.wake_port).u64_list(m.reference);
}
bool read(MessageReader& in, CallMethod& m) {
    m.connection = in.u32();
    m.selector = in.u32();
    m.scalar_input = in.u64_list(kMaxScalars);
    m.structure_input = in.bytes(kMaxStructureBytes);
    m.scalar_output_capacity = in.u32();
    m.structure_output_capacity = in.u32();
    m.wake_port = in.u32();
    m.reference = in.u64_list(kMaxAsyncReferenceWords);
    // The capacities are plain integers with no data behind them, so the reader cannot bound them
    // as it does the lists. They are compared here, where exactly kMaxScalars or
    // kMaxStructureBytes still passes.
    return in.complete() && m.scalar_output_capacity <= kMaxScalars &&
           m.structure_output_capacity <= kMaxStructureBytes;
}

void write(MessageWriter& out, const MethodOutput& m) {
    out.u64_list(m.scalar_output).bytes(m.structure_output);
}
// A method without output still sends two zero counts, 8 bytes; an empty payload does not decode.
bool read(MessageReader& in, MethodOutput& m) {
    m.scalar_output = in.u64_list(kMaxScalars);
    m.structure_output = in.bytes(kMaxStructureBytes);
    return in.complete();
}

void write(MessageWriter& out, const MapMemory& m) {
    out.u32(m.connection).u32(m.type);
}
bool read(MessageReader& in, MapMemory& m) {
    m.connection = in.u32();
    m.type = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const MemoryMapped& m) {
    out.u64(m.length).u8(m.read_only ? 1 : 0);
}
// The payload holds only the length and the flag. The descriptor travels beside the bytes and
// reaches the client in LinkReply::fd.
bool read(MessageReader& in, MemoryMapped& m) {
    m.length = in.u64();
    m.read_only = in.boolean();
    return in.complete();
}

void write(MessageWriter& out, const FireWireFind& m) {
    out.u64(m.guid);
}
bool read(MessageReader& in, FireWireFind& m) {
    m.guid = in.u64();
    return in.complete();
}

void write(MessageWriter& out, const FireWireOpen& m) {
    out.u64(m.guid);
}
bool read(MessageReader& in, FireWireOpen& m) {
    m.guid = in.u64();
    return in.complete();
}

void write(MessageWriter& out, const FireWireOpened& m) {
    out.u32(m.handle);
}
bool read(MessageReader& in, FireWireOpened& m) {
    m.handle = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const FireWireClose& m) {
    out.u32(m.handle);
}
bool read(MessageReader& in, FireWireClose& m) {
    m.handle = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const FireWireRead& m) {
    out.u32(m.handle);
    write_address(out, m.address);
    out.u32(m.size).u32(m.generation).u8(m.fail_on_reset ? 1 : 0);
}
bool read(MessageReader& in, FireWireRead& m) {
    m.handle = in.u32();
    read_address(in, m.address);
    m.size = in.u32();
    m.generation = in.u32();
    m.fail_on_reset = in.boolean();
    // The size is a request for bytes still to come, so it needs its own comparison; the write
    // request below gets its bound from bytes().
    return in.complete() && m.size <= kMaxFireWireBytes;
}

void write(MessageWriter& out, const FireWireWrite& m) {
    out.u32(m.handle);
    write_address(out, m.address);
    out.bytes(m.data).u32(m.generation).u8(m.fail_on_reset ? 1 : 0);
}
bool read(MessageReader& in, FireWireWrite& m) {
    m.handle = in.u32();
    read_address(in, m.address);
    m.data = in.bytes(kMaxFireWireBytes);
    m.generation = in.u32();
    m.fail_on_reset = in.boolean();
    return in.complete();
}

void write(MessageWriter& out, const FireWireData& m) {
    out.bytes(m.data);
}
// Holds the data of a read under the same limit that the request's size had to meet.
bool read(MessageReader& in, FireWireData& m) {
    m.data = in.bytes(kMaxFireWireBytes);
    return in.complete();
}

void write(MessageWriter& out, const FireWireWritten& m) {
    out.u32(m.size);
}
bool read(MessageReader& in, FireWireWritten& m) {
    m.size = in.u32();
    return in.complete();
}

void write(MessageWriter& out, const SimControl& m) {
    out.u8(static_cast<uint8_t>(m.op)).u64(m.guid).string(m.text);
}
// The raw byte is kept for the final test, and m.op is set before that test, so it names a known
// operation only when this returns true. The text uses kMaxTextBytes in place of the default
// string bound.
bool read(MessageReader& in, SimControl& m) {
    const uint8_t op = in.u8();
    m.op = static_cast<SimControlOp>(op);
    m.guid = in.u64();
    m.text = in.string(kMaxTextBytes);
    return in.complete() && known_control(op);
}

void write(MessageWriter& out, const SimControlAnswer& m) {
    out.string(m.message);
}
// Needs the same explicit bound as the request's text, or string() would apply its default limit.
bool read(MessageReader& in, SimControlAnswer& m) {
    m.message = in.string(kMaxTextBytes);
    return in.complete();
}

void write(MessageWriter& out, const UptimeAnswer& m) {
    out.u64(m.uptime_ns);
}
bool read(MessageReader& in, UptimeAnswer& m) {
    m.uptime_ns = in.u64();
    return in.complete();
}

} // namespace olbin::wire
