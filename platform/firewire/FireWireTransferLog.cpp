/*
 * Gives transaction kinds and results fixed names and keeps a bounded first-in, first-out log of
 * transactions.
 */
#include "platform/firewire/FireWireTransferLog.h"

#include <cassert>

namespace olbin::firewire {

std::string_view to_string(FireWireTransactionKind kind) {
    switch (kind) {
    case FireWireTransactionKind::read_quadlet:
        return "read_quadlet";
    case FireWireTransactionKind::read_block:
        return "read_block";
    case FireWireTransactionKind::write_quadlet:
        return "write_quadlet";
    case FireWireTransactionKind::write_block:
        return "write_block";
    case FireWireTransactionKind::lock_compare_swap64:
        return "lock_compare_swap64";
    }
    // Reached only for a value outside the enumerators. The returned views point to string
    // literals, so they stay valid for the whole run.
    return "unknown";
}

std::string_view to_string(FireWireTransferResult result) {
    switch (result) {
    case FireWireTransferResult::complete:
        return "complete";
    case FireWireTransferResult::conflict_error:
        return "conflict_error";
    case FireWireTransferResult::data_error:
        return "data_error";
    case FireWireTransferResult::type_error:
        return "type_error";
    case FireWireTransferResult::address_error:
        return "address_error";
    case FireWireTransferResult::no_answer:
        return "no_answer";
    case FireWireTransferResult::bus_reset:
        return "bus_reset";
    case FireWireTransferResult::no_node:
        return "no_node";
    }
    return "unknown";
}

FireWireTransferLog::FireWireTransferLog(size_t capacity) : capacity_(capacity) {
    // With capacity 0, append() would call pop_front() on an empty deque.
    assert(capacity > 0);
}

void FireWireTransferLog::append(const FireWireTransferRecord& record) {
    // With capacity 3 and records A, B, C, appending D leaves B, C, D and raises dropped_ by 1.
    if (records_.size() == capacity_) {
        records_.pop_front();
        ++dropped_;
    }
    records_.push_back(record);
}

std::vector<FireWireTransferRecord> FireWireTransferLog::records() const {
    // Returns a copy, so later appends or a clear() do not affect what the caller holds.
    return {records_.begin(), records_.end()};
}

void FireWireTransferLog::clear() {
    records_.clear();
    // The count restarts too, so dropped() covers only the time since the last clear().
    dropped_ = 0;
}

} // namespace olbin::firewire
