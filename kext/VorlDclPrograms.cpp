// The DCL programs of the streams: one DMA buffer with a slot per packet, a ring of packets
// with a completion callback per group, and the program leader and port options a local port
// takes. Built on the work loop by AllocateStreams, freed by StopStreaming after the group
// callbacks are done.
//
// A send packet has two DCLs over the same time-stamp word: the data DCL sends the payload slot
// (CIP header and data blocks), the header-only DCL an 8-byte CIP header. The transmit engine
// chooses one of them per packet by pointing both DCLs of the packet before it at the choice
// (the jump lists). A receive packet has one DCL over its slot.
#include "kext/OlbinFirewire.h"
#include "kext/VorlStreamFormat.h"
#include "kext/VorlUtils.h"
#include "platform/firewire/FireWireIsochBus.h"
#include "platform/firewire/IOFWDCL.h"
#include "platform/firewire/IOFWDCLPool.h"
#include "platform/kernel/IOBufferMemoryDescriptor.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOMemoryMap.h"

#include <cstring>

namespace {

// Send DCLs: status and time stamp brought up to date before the group's callback.
constexpr UInt32 kSendDclFlags = kNuDCLDynamic | kNuDCLUpdateBeforeCallback;
// Isochronous header of CIP-formatted data (IEC 61883-1): tag 1, sy 0.
constexpr UInt8 kCipTag = 1;
constexpr UInt8 kCipSy = 0;

template <typename T> bool AllocateArray(T*& array, uint32_t count) {
    array = static_cast<T*>(IOMallocZero(sizeof(T) * count));
    return array != nullptr;
}

template <typename T> void FreeArray(T*& array, uint32_t count) {
    if (array != nullptr) {
        IOFree(array, sizeof(T) * count);
        array = nullptr;
    }
}

IOReturn NoMemory(const char* where, const _VORL_STREAM_STRUCT* s) {
    IOLog("OlbinFirewire::%s: no memory for stream %u (type %u)\n", where, s->index, s->type);
    return kIOReturnNoMemory;
}

} // namespace

bool OlbinFirewire::AllocateDmaBuffer(_VORL_STREAM_STRUCT* s, uint32_t bytes) {
    // The link reaches the addresses of its mask; the buffer lies on whole pages below it.
    const mach_vm_address_t mask =
        s->isoch_bus->getPhysicalAddressMask() & ~mach_vm_address_t{kIsochPageBytes - 1};
    s->buffer_descriptor = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(
        kernel_task, kIODirectionInOut, bytes, mask);
    if (s->buffer_descriptor == nullptr ||
        s->buffer_descriptor->prepare(kIODirectionInOut) != kIOReturnSuccess) {
        OSSafeReleaseNULL(s->buffer_descriptor);
        return false;
    }
    s->buffer_map = s->buffer_descriptor->map();
    if (s->buffer_map == nullptr) {
        return false;
    }
    s->buffer = reinterpret_cast<uint8_t*>(s->buffer_map->getVirtualAddress());
    if (s->buffer == nullptr) {
        return false;
    }
    s->buffer_length = bytes;
    std::memset(s->buffer, 0, bytes);
    return true;
}

bool OlbinFirewire::PrepareRing(_VORL_STREAM_STRUCT* s, uint32_t groups, uint32_t packetsPerGroup,
                                uint32_t slotBytes) {
    s->group_count = groups;
    s->packets_per_group = packetsPerGroup;
    s->packet_count = groups * packetsPerGroup;
    s->packet_size = slotBytes;
    const bool send = s->type == kStreamTypeSend;
    s->dcl_count = send ? 2 * s->packet_count : s->packet_count;
    if (s->packet_count == 0 || s->isoch_bus == nullptr || !AllocateArray(s->dcls, s->dcl_count) ||
        !AllocateArray(s->groups, s->group_count) || !AllocateArray(s->packets, s->packet_count)) {
        return false;
    }
    if (send && (!AllocateArray(s->jump_list_data, s->packet_count) ||
                 !AllocateArray(s->jump_list_empty, s->packet_count) ||
                 !AllocateArray(s->data_packet_buffers, s->packet_count))) {
        return false;
    }
    // The buffer's size does not depend on where its first page boundary lies.
    const uint32_t bytes = VorlDmaLayout(slotBytes, s->packet_count, send).BufferBytes();
    if (!AllocateDmaBuffer(s, bytes)) {
        return false;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(s->buffer);
    const uint32_t toPage =
        static_cast<uint32_t>((kIsochPageBytes - address % kIsochPageBytes) % kIsochPageBytes);
    const VorlDmaLayout layout(slotBytes, s->packet_count, send, toPage);
    for (uint32_t n = 0; n < s->packet_count; ++n) {
        ISOCH_PACKET_INFO& packet = s->packets[n];
        packet.time_stamp = kNoTime;
        packet.presentation_time = kNoTime;
        packet.payload = s->buffer + layout.SlotOffset(n);
        packet.header_only = send ? s->buffer + layout.HeaderOnlyOffset(n) : nullptr;
    }
    s->dcl_pool = s->isoch_bus->createDCLPool(s->dcl_count);
    if (s->dcl_pool == nullptr) {
        return false;
    }
    if (send) {
        s->dcl_pool->setCurrentTagAndSync(kCipTag, kCipSy);
    }
    for (uint32_t k = 0; k < groups; ++k) {
        ISOCH_GROUP_INFO& group = s->groups[k];
        group.time = 0;
        group.index = k;
        group.packets = &s->packets[k * packetsPerGroup];
        group.dcls = &s->dcls[(send ? 2 : 1) * k * packetsPerGroup];
        group.jump_list_data = send ? &s->jump_list_data[k * packetsPerGroup] : nullptr;
        group.jump_list_empty = send ? &s->jump_list_empty[k * packetsPerGroup] : nullptr;
        group.stream = s;
    }
    s->leader.pNextDCLCommand = nullptr;
    s->leader.opcode = kDCLNuDCLLeaderOp;
    s->leader.program = s->dcl_pool;
    s->port_options.version = kDCLTaskInfoAuxVersion;
    s->port_options.bufferMemoryMap = s->buffer_map;
    s->port_options.workloop = nullptr;
    s->port_options.options = 0;
    s->task_info = DCLTaskInfo{};
    s->task_info.auxInfo = &s->port_options;
    return true;
}

IOReturn OlbinFirewire::PrepareSendDCLs(_VORL_STREAM_STRUCT* s) {
    const VorlStreamGeometry geometry =
        StreamGeometry(current_rate, s->audio_channels, s->has_midi != 0, s->dual_wire != 0);
    s->frames_per_packet = geometry.frames_per_packet;
    s->data_packet_counter = 0;
    if (!PrepareRing(s, current_send_groups, current_send_packets_per_group,
                     geometry.send_payload_bytes)) {
        return NoMemory("PrepareSendDCLs", s);
    }
    const uint32_t p = s->packets_per_group;
    for (uint32_t n = 0; n < s->packet_count; ++n) {
        ISOCH_PACKET_INFO& packet = s->packets[n];
        IOVirtualRange data{reinterpret_cast<IOVirtualAddress>(packet.payload), s->packet_size};
        IOVirtualRange header{reinterpret_cast<IOVirtualAddress>(packet.header_only),
                              kHeaderOnlyBytes};
        // The header-only DCL is allocated first: a started program begins at the pool's first
        // DCL, and packet 0 always starts empty (nothing is locked when streaming starts), so
        // the ring's first packet is never sent from its unfilled payload slot.
        packet.header_dcl = s->dcl_pool->allocateSendPacket(1, &header);
        packet.data_dcl = s->dcl_pool->allocateSendPacket(1, &data);
        if (packet.data_dcl == nullptr || packet.header_dcl == nullptr) {
            return NoMemory("PrepareSendDCLs", s);
        }
        s->dcls[2 * n] = packet.data_dcl;
        s->dcls[2 * n + 1] = packet.header_dcl;
        for (IOFWDCL* dcl : {packet.data_dcl, packet.header_dcl}) {
            dcl->setTimeStampPtr(&packet.time_stamp);
            dcl->setFlags(kSendDclFlags);
        }
        // The group's callback follows its last packet, whichever of its DCLs was sent.
        if (n % p == p - 1) {
            for (IOFWDCL* dcl : {packet.data_dcl, packet.header_dcl}) {
                dcl->setRefcon(&s->groups[n / p]);
                dcl->setCallback(&OlbinFirewire::SendGroupCallback);
            }
        }
    }
    const ISOCH_PACKET_INFO& last = s->packets[s->packet_count - 1];
    last.data_dcl->setBranch(s->packets[0].data_dcl);
    last.header_dcl->setBranch(s->packets[0].data_dcl);
    // Packet n's choice is made on the two DCLs of the packet before it.
    for (uint32_t n = 0; n < s->packet_count; ++n) {
        const ISOCH_PACKET_INFO& before = s->packets[(n + s->packet_count - 1) % s->packet_count];
        s->jump_list_data[n] = before.data_dcl;
        s->jump_list_empty[n] = before.header_dcl;
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::PrepareRecvDCLs(_VORL_STREAM_STRUCT* s) {
    const VorlStreamGeometry geometry =
        StreamGeometry(current_rate, s->audio_channels, s->has_midi != 0, s->dual_wire != 0);
    s->frames_per_packet = geometry.frames_per_packet;
    if (!PrepareRing(s, current_recv_groups, current_recv_packets_per_group,
                     geometry.receive_slot_bytes)) {
        return NoMemory("PrepareRecvDCLs", s);
    }
    const uint32_t p = s->packets_per_group;
    for (uint32_t n = 0; n < s->packet_count; ++n) {
        ISOCH_PACKET_INFO& packet = s->packets[n];
        IOVirtualRange slot{reinterpret_cast<IOVirtualAddress>(packet.payload), s->packet_size};
        packet.data_dcl = s->dcl_pool->allocateReceivePacket(kReceivePrefixBytes, 1, &slot);
        if (packet.data_dcl == nullptr) {
            return NoMemory("PrepareRecvDCLs", s);
        }
        s->dcls[n] = packet.data_dcl;
        if (n % p == p - 1) {
            packet.data_dcl->setRefcon(&s->groups[n / p]);
            packet.data_dcl->setCallback(&OlbinFirewire::RecvGroupCallback);
        }
    }
    s->packets[s->packet_count - 1].data_dcl->setBranch(s->packets[0].data_dcl);
    return kIOReturnSuccess;
}

void OlbinFirewire::CleanupDCLs(_VORL_STREAM_STRUCT* s) {
    FreeArray(s->dcls, s->dcl_count);
    FreeArray(s->jump_list_data, s->packet_count);
    FreeArray(s->jump_list_empty, s->packet_count);
    FreeArray(s->data_packet_buffers, s->packet_count);
    FreeArray(s->groups, s->group_count);
    FreeArray(s->packets, s->packet_count);
    s->leader.program = nullptr;
    s->port_options.bufferMemoryMap = nullptr;
    s->task_info.auxInfo = nullptr;
    OSSafeReleaseNULL(s->dcl_pool);
    s->buffer = nullptr;
    s->buffer_length = 0;
    OSSafeReleaseNULL(s->buffer_map);
    if (s->buffer_descriptor != nullptr) {
        if (s->buffer_descriptor->isPrepared()) {
            s->buffer_descriptor->complete(kIODirectionInOut);
        }
        OSSafeReleaseNULL(s->buffer_descriptor);
    }
    s->dcl_count = 0;
}
