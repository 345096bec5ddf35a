// The physical side of one simulated FireWire bus: the nodes on the cable behind one host
// controller, their numbering in each bus generation, and the asynchronous transactions between
// them, each taking `packet_delay` per packet on the machine's clock.
//
// Nodes: the local node (the host) and the remote nodes, each backed by FireWireNodeHardware.
// Every plug, unplug or explicit reset resets the bus: the generation advances, the nodes are
// renumbered (remote nodes in plug order from node number 0, the local node after them, as the
// root), every node hardware and the host port learn their new ids, and every transaction still
// on the bus is lost (its requester learns `bus_reset`). Resets requested together coalesce into
// one.
//
// Transactions: a request goes out at once, reaches its destination one packet delay later
// (where the node hardware, or the host port for the local node, answers it) and its response
// comes back one packet delay after that, in the FireWire context. Requests of a stale
// generation are lost as if the bus had been reset under them. Fault rules (FireWireFaultOptions)
// apply to requests from the local node. Every transaction ends in the transfer log.
//
// Lifetime: a controller attached as host port must be gone (terminated, or its machine shut
// down) before the bus is destroyed; destroying the bus under it is a fatal error.
//
// Threads: every call comes from the machine's own contexts (inline events or simulated
// threads), or from the thread that drives the machine while the machine is not running.
// Completions, node hardware calls and host port calls all run as inline events ("firewire").
#pragma once

#include "platform/firewire/FireWireFaultInjector.h"
#include "platform/firewire/FireWireFaultOptions.h"
#include "platform/firewire/FireWireHostPort.h"
#include "platform/firewire/FireWireNodeHardware.h"
#include "platform/firewire/FireWireTransferLog.h"
#include "platform/kernel/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace olbin::kernel {
class Scheduler;
}

namespace olbin::firewire {

// Node ids: bus id 0x3FF (the local bus) and the node number.
inline constexpr uint16_t kFireWireLocalBusId = 0xFFC0;
inline constexpr uint16_t kFireWireNodeNumberMask = 0x003F;
// Node numbers 0..62; 63 addresses every node.
inline constexpr size_t kFireWireMaxNodes = 63;

struct FireWireBusOptions {
    // GUID of the local node (the host controller's own).
    uint64_t local_guid = 0x0000'00FF'FE00'0001ull;
    // Time one packet (request or response) spends on the bus.
    kernel::Nanos packet_delay{2000};
    // Time the host's scan of the nodes' configuration ROMs takes after a bus reset, before
    // the controller resumes the nodes it found again.
    kernel::Nanos rom_scan_delay{1000000};
    size_t transfer_log_capacity = 4096;
    FireWireFaultOptions faults;
};

// Identifies a plugged node for as long as it stays plugged; never reused on a bus.
using FireWireNodeHandle = uint64_t;

struct FireWireNodeInfo {
    FireWireNodeHandle handle = 0;
    uint16_t node_id = 0;
    FireWireConfigRom rom;
};

struct FireWireRequest {
    FireWireTransactionKind kind = FireWireTransactionKind::read_quadlet;
    uint16_t destination = 0;
    // The generation the requester addresses `destination` in.
    uint32_t generation = 0;
    uint64_t address = 0;
    // Reads: bytes asked for.
    uint32_t length = 0;
    // Writes: the payload in wire order.
    std::vector<uint8_t> data;
    // Compare-and-swap operands, as numbers.
    uint64_t expected = 0;
    uint64_t desired = 0;
};

struct FireWireOutcome {
    FireWireTransferResult result = FireWireTransferResult::complete;
    // Reads: the response's bytes (at most the length asked for).
    std::vector<uint8_t> data;
    // Compare-and-swap: the value before the request.
    uint64_t old_value = 0;
};

// Called once with the outcome of a request, in the FireWire context; never for a request that
// got no answer, and never from inside the call that sent the request.
using FireWireCompletion = std::function<void(const FireWireOutcome&)>;

// Identifies a request on the bus; 0 names none.
using FireWireRequestId = uint64_t;

class FireWireBus {
public:
    FireWireBus(kernel::Scheduler& scheduler, FireWireBusOptions options = {});
    ~FireWireBus();
    FireWireBus(const FireWireBus&) = delete;
    FireWireBus& operator=(const FireWireBus&) = delete;

    kernel::Scheduler& scheduler() const { return scheduler_; }
    kernel::Nanos now() const;
    const FireWireBusOptions& options() const { return options_; }

    // The host's link layer; null detaches it. The bus does not own it.
    void attach_host(FireWireHostPort* host);

    // Plugs `hardware` into the bus (the bus does not own it; it must stay valid until
    // unplugged or the bus is gone) and resets the bus. The node has no node id until that
    // reset has run. Throws std::length_error when the bus already holds 63 nodes.
    FireWireNodeHandle plug(FireWireNodeHardware& hardware);
    // Removes the node at once (nothing reaches its hardware from here on) and resets the bus.
    // An unknown handle throws std::invalid_argument.
    void unplug(FireWireNodeHandle handle);
    // Resets the bus as soon as possible (coalescing with a reset already pending).
    void reset();

    uint32_t generation() const { return generation_; }
    uint16_t local_node_id() const { return local_node_id_; }
    uint64_t local_guid() const { return options_.local_guid; }
    // Remote nodes numbered in the current generation, by node number.
    std::vector<FireWireNodeInfo> nodes() const;
    std::optional<FireWireNodeInfo> node(FireWireNodeHandle handle) const;
    std::optional<FireWireNodeInfo> node_by_id(uint16_t node_id) const;

    // A request from the host (the local node). The outcome comes through `done`.
    FireWireRequestId send_from_host(FireWireRequest request, FireWireCompletion done);
    // A request from a remote node to any node (usually the host). `done` may be empty.
    // A node that has no node id yet sends nothing (returns 0).
    FireWireRequestId send_from_node(FireWireNodeHandle source, FireWireRequest request,
                                     FireWireCompletion done = {});
    // A quadlet write from a remote node in the current generation, to `destination`: node id
    // in bits 48-63, 48-bit address below (the layout of an owner or notification address).
    // `value` is a number; it travels as one big-endian quadlet. The outcome is not reported.
    FireWireRequestId send_quadlet_write(FireWireNodeHandle source, uint64_t destination,
                                         uint32_t value);
    // The requester gave up (its time-out ran out): a later outcome is dropped silently.
    void abandon(FireWireRequestId id);
    size_t requests_in_flight() const { return in_flight_.size(); }

    // Called inline after every reset, after the nodes and the host port; for the bus's other
    // users (the isochronous side). Returns an id for remove_reset_observer.
    uint64_t add_reset_observer(std::function<void(uint32_t generation)> observer);
    void remove_reset_observer(uint64_t id);

    FireWireTransferLog& transfer_log() { return log_; }
    const FireWireTransferLog& transfer_log() const { return log_; }

    void set_faults(FireWireFaultOptions faults);
    const FireWireFaultInjector& faults() const { return faults_; }

    // Bus resets so far (generation counts them too, from its start value).
    uint64_t resets() const { return resets_; }

    // Runs `fn` after `delay` in the FireWire context; nothing runs once the bus is gone. For
    // node hardware adapters.
    void schedule_after(kernel::Nanos delay, std::function<void()> fn);

private:
    struct Node {
        FireWireNodeHandle handle = 0;
        FireWireNodeHardware* hardware = nullptr;
        FireWireConfigRom rom;
        std::optional<uint16_t> node_id; // unset until the first reset after plugging
    };
    struct InFlight {
        uint16_t source = 0;
        FireWireRequest request;
        FireWireCompletion done;
        kernel::Nanos request_time{0};
        // Set when a short-block rule cuts the answer.
        std::optional<uint32_t> cut_to_bytes;
    };

    FireWireRequestId send(uint16_t source, FireWireRequest request, FireWireCompletion done);
    void arrive(FireWireRequestId id);
    void respond(FireWireRequestId id, FireWireOutcome outcome);
    FireWireOutcome answer_at_host(const InFlight& flight);
    FireWireOutcome answer_at_node(Node& node, const InFlight& flight);
    void finish(FireWireRequestId id, FireWireOutcome outcome, bool deliver);
    void log(const InFlight& flight, const FireWireOutcome& outcome, uint32_t transferred);
    void request_reset();
    void run_reset();
    Node* find_by_id(uint16_t node_id);
    FireWireNodeInfo info(const Node& node) const;

    kernel::Scheduler& scheduler_;
    FireWireBusOptions options_;
    FireWireHostPort* host_ = nullptr;
    // Plug order; renumbering follows it.
    std::vector<Node> nodes_;
    FireWireNodeHandle next_handle_ = 1;
    uint32_t generation_ = 0;
    uint16_t local_node_id_ = kFireWireLocalBusId;
    bool reset_pending_ = false;
    uint64_t resets_ = 0;
    std::map<FireWireRequestId, InFlight> in_flight_;
    FireWireRequestId next_request_ = 1;
    std::map<uint64_t, std::function<void(uint32_t)>> reset_observers_;
    uint64_t next_observer_ = 1;
    FireWireTransferLog log_;
    FireWireFaultInjector faults_;
    // Events hold a weak reference; once the bus is gone they do nothing.
    std::shared_ptr<FireWireBus*> alive_;
};

} // namespace olbin::firewire
