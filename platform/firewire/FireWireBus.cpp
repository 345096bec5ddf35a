/*
 * Carries requests between numbered nodes as scheduler events and fails whatever is still under
 * way when the bus resets. send parks a request in in_flight_ and schedules arrive, which checks
 * it, applies fault rules and asks the host port or the node hardware for an answer. respond
 * schedules the way back, and finish removes the entry, logs it and calls the requester. run_reset
 * advances the generation, renumbers the nodes and finishes the entries it finds. Events carry
 * just a request id, so an event whose entry is gone does nothing.
 */
#include "platform/firewire/FireWireBus.h"

#include "platform/firewire/IOFireWireFamilyCommon.h"
#include "platform/kernel/KernelAssert.h"
#include "platform/kernel/Scheduler.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

namespace olbin::firewire {

namespace {

constexpr const char* kContext = "firewire";

// Translates the answer of a node or the host port into what the requester sees. `none` becomes
// `no_answer`, which arrive tests for after asking the destination: such a transaction ends there,
// with no response packet.
FireWireTransferResult result_of(FireWireResponse response) {
    switch (response) {
    case FireWireResponse::complete:
        return FireWireTransferResult::complete;
    case FireWireResponse::conflict_error:
        return FireWireTransferResult::conflict_error;
    case FireWireResponse::data_error:
        return FireWireTransferResult::data_error;
    case FireWireResponse::type_error:
        return FireWireTransferResult::type_error;
    case FireWireResponse::address_error:
        return FireWireTransferResult::address_error;
    case FireWireResponse::none:
        return FireWireTransferResult::no_answer;
    }
    // A response code outside IEEE 1394's set: the requester sees it as a type error.
    return FireWireTransferResult::type_error;
}

FireWireAccess access_of(FireWireTransactionKind kind) {
    switch (kind) {
    case FireWireTransactionKind::read_quadlet:
    case FireWireTransactionKind::read_block:
        return kFireWireAccessRead;
    case FireWireTransactionKind::write_quadlet:
    case FireWireTransactionKind::write_block:
        return kFireWireAccessWrite;
    case FireWireTransactionKind::lock_compare_swap64:
        return kFireWireAccessLock;
    }
    return kFireWireAccessRead;
}

uint32_t tcode_of(FireWireTransactionKind kind) {
    switch (kind) {
    case FireWireTransactionKind::read_quadlet:
        return kFWTCodeReadQuadlet;
    case FireWireTransactionKind::read_block:
        return kFWTCodeReadBlock;
    case FireWireTransactionKind::write_quadlet:
        return kFWTCodeWriteQuadlet;
    case FireWireTransactionKind::write_block:
        return kFWTCodeWriteBlock;
    case FireWireTransactionKind::lock_compare_swap64:
        return kFWTCodeLock;
    }
    return kFWTCodeReadQuadlet;
}

// Bytes a request names in the destination's space, for fault matching and the log.
uint32_t request_bytes(const FireWireRequest& request) {
    switch (request.kind) {
    case FireWireTransactionKind::read_quadlet:
    case FireWireTransactionKind::read_block:
        return request.length;
    case FireWireTransactionKind::write_quadlet:
    case FireWireTransactionKind::write_block:
        // A write's size is that of its payload; `length` is not consulted, so a quadlet write
        // counts as 4 bytes even when `length` is left at 0.
        return static_cast<uint32_t>(request.data.size());
    case FireWireTransactionKind::lock_compare_swap64:
        // The swap works on one 64-bit value, whose operands travel in `expected` and `desired`
        // rather than in `data`.
        return 8;
    }
    return 0;
}

bool is_read(FireWireTransactionKind kind) {
    return kind == FireWireTransactionKind::read_quadlet ||
           kind == FireWireTransactionKind::read_block;
}

} // namespace

// alive_ is the lasting strong reference behind the weak ones in scheduled events. It is declared
// last, so it is destroyed before the other members, and from then on lock() yields null.
FireWireBus::FireWireBus(kernel::Scheduler& scheduler, FireWireBusOptions options)
    : scheduler_(scheduler), options_(std::move(options)), log_(options_.transfer_log_capacity),
      faults_(options_.faults), alive_(std::make_shared<FireWireBus*>(this)) {}

FireWireBus::~FireWireBus() {
    OLBIN_KERNEL_CHECK(host_ == nullptr, "FireWireBus destroyed while its controller is still "
                                         "attached: terminate it or shut the machine down first");
}

kernel::Nanos FireWireBus::now() const {
    return scheduler_.now();
}

void FireWireBus::attach_host(FireWireHostPort* host) {
    host_ = host;
}

FireWireNodeHandle FireWireBus::plug(FireWireNodeHardware& hardware) {
    // The local node takes one of the 63 node numbers.
    if (nodes_.size() + 1 >= kFireWireMaxNodes)
        throw std::length_error("FireWire bus: at most 62 remote nodes can be plugged");
    Node node;
    node.handle = next_handle_++;
    node.hardware = &hardware;
    // The ROM is read once, here. Node infos and the GUID used for fault matching come from this
    // stored value, not from a new query of the hardware.
    node.rom = hardware.config_rom();
    nodes_.push_back(std::move(node));
    request_reset();
    return nodes_.back().handle;
}

void FireWireBus::unplug(FireWireNodeHandle handle) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [handle](const Node& node) { return node.handle == handle; });
    if (it == nodes_.end())
        throw std::invalid_argument("FireWire bus: unplug of a node that is not plugged");
    // The other nodes keep their ids until the reset runs. A request already on its way to the
    // removed node that arrives before then finds no destination and ends as `no_node`.
    nodes_.erase(it);
    request_reset();
}

void FireWireBus::reset() {
    request_reset();
}

std::vector<FireWireNodeInfo> FireWireBus::nodes() const {
    std::vector<FireWireNodeInfo> result;
    for (const Node& node : nodes_) {
        // A node plugged since the last reset has no id yet, and info() dereferences the id, so
        // such nodes must be skipped before calling it.
        if (node.node_id)
            result.push_back(info(node));
    }
    std::sort(
        result.begin(), result.end(),
        [](const FireWireNodeInfo& a, const FireWireNodeInfo& b) { return a.node_id < b.node_id; });
    return result;
}

std::optional<FireWireNodeInfo> FireWireBus::node(FireWireNodeHandle handle) const {
    for (const Node& node : nodes_) {
        if (node.handle == handle && node.node_id)
            return info(node);
    }
    return std::nullopt;
}

std::optional<FireWireNodeInfo> FireWireBus::node_by_id(uint16_t node_id) const {
    for (const Node& node : nodes_) {
        // An empty optional never equals a plain number, so nodes still waiting for their first
        // reset cannot match. find_by_id relies on the same comparison.
        if (node.node_id == node_id)
            return info(node);
    }
    return std::nullopt;
}

FireWireNodeInfo FireWireBus::info(const Node& node) const {
    return FireWireNodeInfo{node.handle, *node.node_id, node.rom};
}

FireWireBus::Node* FireWireBus::find_by_id(uint16_t node_id) {
    for (Node& node : nodes_) {
        if (node.node_id == node_id)
            return &node;
    }
    return nullptr;
}

FireWireRequestId FireWireBus::send_from_host(FireWireRequest request, FireWireCompletion done) {
    return send(local_node_id_, std::move(request), std::move(done));
}

FireWireRequestId FireWireBus::send_from_node(FireWireNodeHandle source, FireWireRequest request,
                                              FireWireCompletion done) {
    for (const Node& node : nodes_) {
        if (node.handle == source && node.node_id)
            return send(*node.node_id, std::move(request), std::move(done));
    }
    // Request ids start at 1, so 0 cannot be mistaken for a real one. Nothing entered in_flight_,
    // so `done` is never called and nothing is logged.
    return 0;
}

FireWireRequestId FireWireBus::send_quadlet_write(FireWireNodeHandle source, uint64_t destination,
                                                  uint32_t value) {
    FireWireRequest request;
    request.kind = FireWireTransactionKind::write_quadlet;
    // The top 16 bits are the node id and the rest the address: 0xFFC1'0001'0000'0020 goes to node
    // 0xFFC1, address 0x0001'0000'0020.
    request.destination = static_cast<uint16_t>(destination >> 48);
    request.generation = generation_;
    request.address = destination & 0xFFFF'FFFF'FFFFull;
    // Most significant byte first: 0x12345678 travels as 12 34 56 78, whatever the byte order of
    // the machine running this.
    request.data = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return send_from_node(source, std::move(request));
}

FireWireRequestId FireWireBus::send(uint16_t source, FireWireRequest request,
                                    FireWireCompletion done) {
    const FireWireRequestId id = next_request_++;
    InFlight flight;
    flight.source = source;
    flight.request = std::move(request);
    flight.done = std::move(done);
    flight.request_time = now();
    // The entry must exist before the event runs, because arrive finds the request by id alone.
    // Keeping the request here rather than in the closure lets a reset end it while the event is
    // still pending.
    in_flight_.emplace(id, std::move(flight));
    std::weak_ptr<FireWireBus*> alive = alive_;
    scheduler_.schedule_after(
        options_.packet_delay,
        [alive, id] {
            if (auto bus = alive.lock())
                (*bus)->arrive(id);
        },
        kContext);
    return id;
}

// Clears just the completion. The request still travels, can still take effect at its destination
// and is still logged; an id that has already finished is ignored.
void FireWireBus::abandon(FireWireRequestId id) {
    auto it = in_flight_.find(id);
    if (it != in_flight_.end())
        it->second.done = nullptr;
}

void FireWireBus::arrive(FireWireRequestId id) {
    auto it = in_flight_.find(id);
    if (it == in_flight_.end())
        return; // lost to a bus reset on the way
    // Insertions into a std::map leave references valid, so the answering code may send new
    // requests while `flight` is in use. Erasing this id is what ends the reference.
    InFlight& flight = it->second;
    const FireWireRequest& request = flight.request;
    // A node id has meaning only within its generation, since after a reset the same number may
    // name another node. Requests caught in flight were already failed by run_reset, so this stops
    // those sent later with an old generation number.
    if (request.generation != generation_) {
        finish(id, FireWireOutcome{FireWireTransferResult::bus_reset, {}, 0}, true);
        return;
    }
    const bool to_host = request.destination == local_node_id_;
    Node* node = to_host ? nullptr : find_by_id(request.destination);
    if (!to_host && node == nullptr) {
        finish(id, FireWireOutcome{FireWireTransferResult::no_node, {}, 0}, true);
        return;
    }
    // Rules are tried on arrival, and only for host requests to a remote node; a request the host
    // sends to itself passes them by.
    if (flight.source == local_node_id_ && node != nullptr) {
        const auto rule = faults_.take(node->rom.guid, request.address, request_bytes(request),
                                       access_of(request.kind));
        if (rule) {
            switch (rule->action) {
            case FireWireFaultAction::error_response:
                // The node's hardware is never asked, so the request has no effect there, yet the
                // error takes the normal packet delay to come back.
                respond(id, FireWireOutcome{result_of(rule->response), {}, 0});
                return;
            case FireWireFaultAction::no_answer:
                // Logged at once but not delivered: the requester hears nothing and has to rely on
                // its own time-out.
                finish(id, FireWireOutcome{FireWireTransferResult::no_answer, {}, 0}, false);
                return;
            case FireWireFaultAction::bus_reset_mid_transfer:
                // The reset catches the request still on the bus; run_reset fails it.
                run_reset();
                // run_reset has finished this request and erased its entry, so `flight` and
                // `request` dangle and must not be used after it.
                return;
            case FireWireFaultAction::short_block:
                // The request still goes to the node in full; just the answer is shortened further
                // down.
                flight.cut_to_bytes = rule->returned_bytes;
                break;
            }
        }
    }
    FireWireOutcome outcome = to_host ? answer_at_host(flight) : answer_at_node(*node, flight);
    if (outcome.result == FireWireTransferResult::no_answer) {
        finish(id, std::move(outcome), false);
        return;
    }
    // With returned_bytes 128, a 512-byte read that the node answers in full is cut to 128 bytes.
    // The result stays `complete`, so the requester has to compare sizes to notice. Writes and
    // swaps carry no answer data and are unaffected.
    if (flight.cut_to_bytes && outcome.data.size() > *flight.cut_to_bytes)
        outcome.data.resize(*flight.cut_to_bytes);
    respond(id, std::move(outcome));
}

FireWireOutcome FireWireBus::answer_at_host(const InFlight& flight) {
    const FireWireRequest& request = flight.request;
    // The local node keeps its number with no host attached, so the request finds its destination
    // but gets no answer, unlike the `no_node` of an unused id.
    if (host_ == nullptr)
        return FireWireOutcome{FireWireTransferResult::no_answer, {}, 0};
    const uint32_t tcode = tcode_of(request.kind);
    if (is_read(request.kind)) {
        FireWireReadResult read =
            host_->receive_read(flight.source, request.address, request.length, generation_, tcode);
        return FireWireOutcome{result_of(read.response), std::move(read.data), 0};
    }
    if (request.kind == FireWireTransactionKind::lock_compare_swap64) {
        const FireWireLockResult lock = host_->receive_compare_swap64(
            flight.source, request.address, request.expected, request.desired, generation_);
        return FireWireOutcome{result_of(lock.response), {}, lock.old_value};
    }
    const FireWireResponse response =
        host_->receive_write(flight.source, request.address, request.data, generation_, tcode);
    return FireWireOutcome{result_of(response), {}, 0};
}

FireWireOutcome FireWireBus::answer_at_node(Node& node, const InFlight& flight) {
    const FireWireRequest& request = flight.request;
    if (is_read(request.kind)) {
        FireWireReadResult read = node.hardware->read(request.address, request.length);
        return FireWireOutcome{result_of(read.response), std::move(read.data), 0};
    }
    if (request.kind == FireWireTransactionKind::lock_compare_swap64) {
        const FireWireLockResult lock =
            node.hardware->compare_swap64(request.address, request.expected, request.desired);
        return FireWireOutcome{result_of(lock.response), {}, lock.old_value};
    }
    const FireWireResponse response = node.hardware->write(request.address, request.data);
    return FireWireOutcome{result_of(response), {}, 0};
}

// The destination has already acted when this is called for a real answer. If a reset comes before
// the response is delivered, the requester sees `bus_reset` although a write or swap may have
// taken effect, so that result does not prove that nothing happened.
void FireWireBus::respond(FireWireRequestId id, FireWireOutcome outcome) {
    auto it = in_flight_.find(id);
    assert(it != in_flight_.end());
    const InFlight& flight = it->second;
    if (outcome.result != FireWireTransferResult::complete) {
        outcome.data.clear();
        outcome.old_value = 0;
    } else if (is_read(flight.request.kind) && outcome.data.size() > flight.request.length) {
        // A node never gets to answer more than was asked for.
        outcome.data.resize(flight.request.length);
    }
    // Captures of a non-mutable lambda are const, so moving from a directly captured outcome would
    // copy it. Going through the pointer lets the event hand the data on without a copy.
    auto shared = std::make_shared<FireWireOutcome>(std::move(outcome));
    std::weak_ptr<FireWireBus*> alive = alive_;
    scheduler_.schedule_after(
        options_.packet_delay,
        [alive, id, shared] {
            auto bus = alive.lock();
            if (!bus)
                return;
            // A reset may have caught the response on its way back.
            if ((*bus)->in_flight_.count(id) != 0)
                (*bus)->finish(id, std::move(*shared), true);
        },
        kContext);
}

void FireWireBus::finish(FireWireRequestId id, FireWireOutcome outcome, bool deliver) {
    auto it = in_flight_.find(id);
    assert(it != in_flight_.end());
    // The entry is taken out before the completion runs, so a completion that sends, abandons or
    // counts requests finds this one already gone.
    InFlight flight = std::move(it->second);
    in_flight_.erase(it);
    uint32_t transferred = 0;
    if (outcome.result == FireWireTransferResult::complete) {
        // Reads count the bytes that came back, writes and swaps the bytes sent. A 16-byte read
        // answered with 8 is logged with length 16 and transferred 8; a failed request transfers
        // 0.
        transferred = is_read(flight.request.kind) ? static_cast<uint32_t>(outcome.data.size())
                                                   : request_bytes(flight.request);
    }
    log(flight, outcome, transferred);
    if (deliver && flight.done)
        flight.done(outcome);
}

void FireWireBus::log(const InFlight& flight, const FireWireOutcome& outcome,
                      uint32_t transferred) {
    FireWireTransferRecord record;
    record.request_time = flight.request_time;
    record.finish_time = now();
    record.generation = flight.request.generation;
    record.source = flight.source;
    record.destination = flight.request.destination;
    record.address = flight.request.address;
    record.kind = flight.request.kind;
    record.length = request_bytes(flight.request);
    record.transferred = transferred;
    record.result = outcome.result;
    log_.append(record);
}

uint64_t FireWireBus::add_reset_observer(std::function<void(uint32_t)> observer) {
    const uint64_t id = next_observer_++;
    reset_observers_.emplace(id, std::move(observer));
    return id;
}

void FireWireBus::remove_reset_observer(uint64_t id) {
    reset_observers_.erase(id);
}

void FireWireBus::set_faults(FireWireFaultOptions faults) {
    faults_.set(std::move(faults));
}

void FireWireBus::schedule_after(kernel::Nanos delay, std::function<void()> fn) {
    std::weak_ptr<FireWireBus*> alive = alive_;
    scheduler_.schedule_after(
        delay,
        [alive, fn = std::move(fn)] {
            if (alive.lock())
                fn();
        },
        kContext);
}

// Three plugs in a row before the event runs schedule one event and advance the generation by one.
// The flag, not the event, says whether a reset is due, so an event left over after an early reset
// does nothing.
void FireWireBus::request_reset() {
    if (reset_pending_)
        return;
    reset_pending_ = true;
    std::weak_ptr<FireWireBus*> alive = alive_;
    scheduler_.schedule_after(
        kernel::Nanos{0},
        [alive] {
            auto bus = alive.lock();
            // A mid-transfer fault may have run the reset already.
            if (bus && (*bus)->reset_pending_)
                (*bus)->run_reset();
        },
        kContext);
}

void FireWireBus::run_reset() {
    // Absorbs a reset that was requested and has not run yet.
    reset_pending_ = false;
    // Generation and ids change before any callback below, so a completion that sends again at
    // once can already use the new ones.
    ++generation_;
    ++resets_;
    // With two remote nodes, they get 0xFFC0 and 0xFFC1 and the local node gets 0xFFC2.
    uint16_t number = 0;
    for (Node& node : nodes_)
        node.node_id = static_cast<uint16_t>(kFireWireLocalBusId | number++);
    local_node_id_ = static_cast<uint16_t>(kFireWireLocalBusId | number);

    // Every transaction still on the bus is lost; the requesters learn it now.
    std::vector<FireWireRequestId> lost;
    // The ids are copied first because finish erases entries and completions may add new ones.
    // Those additions are not in the copy, so they survive this reset. The map is ordered by id,
    // so requesters hear in the order they sent.
    for (const auto& [id, flight] : in_flight_)
        lost.push_back(id);
    for (FireWireRequestId id : lost) {
        if (in_flight_.count(id) != 0)
            finish(id, FireWireOutcome{FireWireTransferResult::bus_reset, {}, 0}, true);
    }

    const uint32_t generation = generation_;
    // A node's reset hook may plug or unplug nodes: walk a copy of the handles and skip nodes
    // that left in the meantime.
    std::vector<FireWireNodeHandle> handles;
    for (const Node& node : nodes_)
        handles.push_back(node.handle);
    for (FireWireNodeHandle handle : handles) {
        auto it = std::find_if(nodes_.begin(), nodes_.end(),
                               [handle](const Node& node) { return node.handle == handle; });
        // A completion above may have plugged a node that has no id yet; it is passed over here
        // and hears of the reset its own plug requested.
        if (it != nodes_.end() && it->node_id)
            it->hardware->bus_reset(generation, *it->node_id);
    }
    if (host_ != nullptr)
        host_->bus_reset(generation);
    // Calling copies lets an observer add or remove observers without disturbing the loop; one
    // added now is first called at the next reset.
    std::vector<std::function<void(uint32_t)>> observers;
    for (const auto& [id, observer] : reset_observers_)
        observers.push_back(observer);
    for (const auto& observer : observers)
        observer(generation);
}

} // namespace olbin::firewire
