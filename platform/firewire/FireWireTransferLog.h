// The record of every asynchronous transaction a simulated bus carried, for tests and the
// simulator's reports: host requests to nodes and nodes' requests to the host alike.
//
// Bounded: beyond its capacity the oldest records are dropped and counted. Written by the bus
// in its FireWire context; read by tests while the machine does not run (or from the machine's
// own contexts).
#pragma once

#include "platform/kernel/Clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace olbin::firewire {

enum class FireWireTransactionKind : uint8_t {
    read_quadlet,
    read_block,
    write_quadlet,
    write_block,
    lock_compare_swap64,
};

enum class FireWireTransferResult : uint8_t {
    // The destination's response codes.
    complete,
    conflict_error,
    data_error,
    type_error,
    address_error,
    // No response came; the requester runs into its time-out.
    no_answer,
    // The transaction was still on the bus when the bus was reset.
    bus_reset,
    // No node had the destination id in the transaction's generation (no acknowledgement).
    no_node,
};

struct FireWireTransferRecord {
    kernel::Nanos request_time{0}; // when the request went onto the bus
    kernel::Nanos finish_time{0};  // when its outcome was known
    uint32_t generation = 0;       // bus generation of the request
    uint16_t source = 0;           // node ids
    uint16_t destination = 0;
    uint64_t address = 0; // 48-bit offset in the destination's space
    FireWireTransactionKind kind = FireWireTransactionKind::read_quadlet;
    uint32_t length = 0;      // bytes asked for (read) or carried (write, lock operand)
    uint32_t transferred = 0; // bytes the response carried (read) or accepted (write, lock)
    FireWireTransferResult result = FireWireTransferResult::complete;
};

std::string_view to_string(FireWireTransactionKind kind);
std::string_view to_string(FireWireTransferResult result);

class FireWireTransferLog {
public:
    explicit FireWireTransferLog(size_t capacity);

    void append(const FireWireTransferRecord& record);

    // Records in the order their transactions finished, oldest first.
    std::vector<FireWireTransferRecord> records() const;
    size_t size() const { return records_.size(); }
    size_t capacity() const { return capacity_; }
    // Records dropped because the log was full.
    uint64_t dropped() const { return dropped_; }
    void clear();

private:
    size_t capacity_;
    std::deque<FireWireTransferRecord> records_;
    uint64_t dropped_ = 0;
};

} // namespace olbin::firewire
