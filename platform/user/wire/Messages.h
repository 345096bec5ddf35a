// The payload of every message type, as plain records with one encoder and one decoder each.
// Requests are sent with MessageType::<Name>; their replies start with the IOReturn status and
// carry the reply record only when the status is kIOReturnSuccess (a SimControl reply carries
// its answer text with every status).
//
// Decoders check every bound of WireFormat.h and return false for a payload that does not
// decode exactly (the caller then treats the peer as malformed).
#pragma once

#include "platform/user/wire/MessageReader.h"
#include "platform/user/wire/MessageWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace olbin::wire {

// ^ Greetings and events (server to client).
struct Welcome {
    uint32_t server_uid = 0;
    uint32_t server_pid = 0;
};
struct Refused {
    int32_t status = 0; // why (kIOReturnNotPrivileged: another user; kIOReturnNoResources: full)
};
// One asynchronous result that reached one of the client's notification ports.
struct AsyncResult {
    uint32_t port = 0; // the server's name of the port
    uint64_t callback = 0;
    uint64_t refcon = 0;
    int32_t result = 0;
    bool is64 = false;
    std::vector<uint64_t> args; // at most kMaxAsyncArgs
};
// Services that a matching notification reports (published or terminated).
struct ServiceEvent {
    uint32_t notification = 0;
    std::vector<uint64_t> services; // registry entry ids, at most kMaxServicesPerMessage
};

// ^ Requests (client to server) and their reply records.
// A property the service must have with this value (IOPropertyMatch); numbers compare as
// 64-bit values.
struct PropertyMatch {
    std::string key;
    bool is_number = false;
    uint64_t number = 0;
    std::string text;
};
// A matching dictionary as it travels: a class (IOProviderClass), a name (IONameMatch) and
// properties; empty parts do not restrict.
struct Matching {
    std::string class_name;
    std::string name;
    std::vector<PropertyMatch> properties; // at most kMaxPropertyMatches
};
struct GetMatchingServices {
    Matching matching;
};
struct ServiceList {
    std::vector<uint64_t> services;
};
struct AddMatchingNotification {
    // Chosen by the client (unique on its link, not 0), so that it can route events that come
    // before the reply.
    uint32_t notification = 0;
    std::string type; // "IOServiceFirstPublish", "IOServicePublish", "IOServiceTerminate", ...
    Matching matching;
    uint32_t port = 0; // where the ServiceEvents go (the client's routing; the server checks it)
};
struct NotificationAdded {
    std::vector<uint64_t> initial; // services present now (publish types)
};
struct RemoveNotification {
    uint32_t notification = 0;
};
struct PortCreated {
    uint32_t port = 0;
};
struct DestroyPort {
    uint32_t port = 0;
};
struct ServiceOpen {
    uint64_t service = 0;
    uint32_t type = 0;
};
struct ConnectionOpened {
    uint32_t connection = 0;
};
struct ServiceClose {
    uint32_t connection = 0;
};
struct SetNotificationPort {
    uint32_t connection = 0;
    uint32_t type = 0;
    uint32_t port = 0; // 0 detaches
    uint64_t reference = 0;
};
struct CallMethod {
    uint32_t connection = 0;
    uint32_t selector = 0;
    std::vector<uint64_t> scalar_input;
    std::vector<uint8_t> structure_input;
    uint32_t scalar_output_capacity = 0;
    uint32_t structure_output_capacity = 0;
    // For an asynchronous call: the port and the reference words (word 0 is the server's).
    uint32_t wake_port = 0;
    std::vector<uint64_t> reference;
};
struct MethodOutput {
    std::vector<uint64_t> scalar_output;
    std::vector<uint8_t> structure_output;
};
// The client maps the memory read-only or writable itself; it never asks the kernel to seal
// memory read-only, which would refuse every other client's writable mapping for good.
struct MapMemory {
    uint32_t connection = 0;
    uint32_t type = 0;
};
// Sent with the memory's file descriptor attached. `read_only`: the driver hands it out
// read-only, so the descriptor cannot be mapped writable.
struct MemoryMapped {
    uint64_t length = 0;
    bool read_only = false;
};
struct FireWireFind {
    uint64_t guid = 0;
};
struct FireWireOpen {
    uint64_t guid = 0;
};
struct FireWireOpened {
    uint32_t handle = 0;
};
struct FireWireClose {
    uint32_t handle = 0;
};
struct FireWireAddress {
    uint16_t node = 0; // 0: the device the interface belongs to
    uint16_t high = 0;
    uint32_t low = 0;
};
struct FireWireRead {
    uint32_t handle = 0;
    FireWireAddress address;
    uint32_t size = 0;
    uint32_t generation = 0;
    bool fail_on_reset = false;
};
struct FireWireWrite {
    uint32_t handle = 0;
    FireWireAddress address;
    std::vector<uint8_t> data;
    uint32_t generation = 0;
    bool fail_on_reset = false;
};
struct FireWireData {
    std::vector<uint8_t> data;
};
struct FireWireWritten {
    uint32_t size = 0;
};
struct SimControl {
    SimControlOp op = SimControlOp::BusReset;
    uint64_t guid = 0;
    std::string text;
};
struct SimControlAnswer {
    std::string message;
};
struct UptimeAnswer {
    uint64_t uptime_ns = 0;
};

void write(MessageWriter& out, const Welcome& message);
void write(MessageWriter& out, const Refused& message);
void write(MessageWriter& out, const AsyncResult& message);
void write(MessageWriter& out, const ServiceEvent& message);
void write(MessageWriter& out, const GetMatchingServices& message);
void write(MessageWriter& out, const ServiceList& message);
void write(MessageWriter& out, const AddMatchingNotification& message);
void write(MessageWriter& out, const NotificationAdded& message);
void write(MessageWriter& out, const RemoveNotification& message);
void write(MessageWriter& out, const PortCreated& message);
void write(MessageWriter& out, const DestroyPort& message);
void write(MessageWriter& out, const ServiceOpen& message);
void write(MessageWriter& out, const ConnectionOpened& message);
void write(MessageWriter& out, const ServiceClose& message);
void write(MessageWriter& out, const SetNotificationPort& message);
void write(MessageWriter& out, const CallMethod& message);
void write(MessageWriter& out, const MethodOutput& message);
void write(MessageWriter& out, const MapMemory& message);
void write(MessageWriter& out, const MemoryMapped& message);
void write(MessageWriter& out, const FireWireFind& message);
void write(MessageWriter& out, const FireWireOpen& message);
void write(MessageWriter& out, const FireWireOpened& message);
void write(MessageWriter& out, const FireWireClose& message);
void write(MessageWriter& out, const FireWireRead& message);
void write(MessageWriter& out, const FireWireWrite& message);
void write(MessageWriter& out, const FireWireData& message);
void write(MessageWriter& out, const FireWireWritten& message);
void write(MessageWriter& out, const SimControl& message);
void write(MessageWriter& out, const SimControlAnswer& message);
void write(MessageWriter& out, const UptimeAnswer& message);

bool read(MessageReader& in, Welcome& message);
bool read(MessageReader& in, Refused& message);
bool read(MessageReader& in, AsyncResult& message);
bool read(MessageReader& in, ServiceEvent& message);
bool read(MessageReader& in, GetMatchingServices& message);
bool read(MessageReader& in, ServiceList& message);
bool read(MessageReader& in, AddMatchingNotification& message);
bool read(MessageReader& in, NotificationAdded& message);
bool read(MessageReader& in, RemoveNotification& message);
bool read(MessageReader& in, PortCreated& message);
bool read(MessageReader& in, DestroyPort& message);
bool read(MessageReader& in, ServiceOpen& message);
bool read(MessageReader& in, ConnectionOpened& message);
bool read(MessageReader& in, ServiceClose& message);
bool read(MessageReader& in, SetNotificationPort& message);
bool read(MessageReader& in, CallMethod& message);
bool read(MessageReader& in, MethodOutput& message);
bool read(MessageReader& in, MapMemory& message);
bool read(MessageReader& in, MemoryMapped& message);
bool read(MessageReader& in, FireWireFind& message);
bool read(MessageReader& in, FireWireOpen& message);
bool read(MessageReader& in, FireWireOpened& message);
bool read(MessageReader& in, FireWireClose& message);
bool read(MessageReader& in, FireWireRead& message);
bool read(MessageReader& in, FireWireWrite& message);
bool read(MessageReader& in, FireWireData& message);
bool read(MessageReader& in, FireWireWritten& message);
bool read(MessageReader& in, SimControl& message);
bool read(MessageReader& in, SimControlAnswer& message);
bool read(MessageReader& in, UptimeAnswer& message);

} // namespace olbin::wire
