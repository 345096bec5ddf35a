// The bus manager's view of each device: population of a slot from the device's register space,
// the ownership claim and its release, and the device notifications.
//
// Contexts: population, claim and release run on the work loop (inside RestartStreaming and
// RemoveDev) and block on register commands. NotificationWriteCallback and
// NotificationReadCallback run in the FireWire context (inline events): they touch only the two
// clock counters, one plain store of the interface-ready word, RequestStreamingRestart's atomic
// add, the ring's head and the arming of the notification timer. The ring has one producer (the
// FireWire context, writes the head) and one consumer (the work loop, writes the tail).
#include "kext/OlbinFirewire.h"
#include "kext/OlbinFirewireAudio.h"
#include "kext/OlbinFirewireUserClient.h"
#include "platform/firewire/IOFWPseudoAddressSpace.h"
#include "platform/firewire/IOFireWireDevice.h"
#include "platform/firewire/IOFireWireUnit.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOTimerEventSource.h"
#include "platform/kernel/OSAtomic.h"
#include "platform/kernel/OSSet.h"

#include <cstring>

using namespace pelm::vorl;
using namespace vorl_regs;

VORL_NOTIFICATION_STATS gNotificationStats;

namespace {

WRITE_NOTIFICATION sWriteNotifications[kNotificationRingSize];
int32_t sWriteNotificationHead = 0; // next entry to write; only the FireWire context writes it
int32_t sWriteNotificationTail = 0; // next entry to handle; only the work loop writes it

int32_t NextRingIndex(int32_t index) {
    return static_cast<int32_t>((static_cast<uint32_t>(index) + 1) % kNotificationRingSize);
}

uint32_t BusToHost32(uint32_t value) {
    return __builtin_bswap32(value);
}

// Global section byte offset of a slot, from its section table.
uint32_t GlobalBase(const VORL_DEVICE_STRUCT* slot) {
    return slot->section_table[kGlobalOffset] * 4;
}

bool ReadDevice(VORL_DEVICE_STRUCT* slot, uint32_t offset, uint32_t size, void* buffer) {
    return slot->unit != nullptr &&
           slot->unit->AsyncRead(size, buffer, kDeviceSpaceHi, kDeviceSpaceLo + offset);
}

IOFireWireDevice* DeviceOf(const VORL_DEVICE_STRUCT* slot) {
    if (slot->unit == nullptr || slot->unit->FireWireUnit() == nullptr) {
        return nullptr;
    }
    return OSDynamicCast(IOFireWireDevice, slot->unit->FireWireUnit()->getProvider());
}

// Splits a names area into `count` names of at most 31 characters. A backslash ends a name;
// every other byte, NUL included, belongs to the current one. False when a name would reach 32
// characters before its backslash.
bool ParseChannelNames(const uint8_t* area, uint32_t bytes, uint32_t count,
                       char (*names)[kChannelNameBytes]) {
    uint32_t name = 0;
    uint32_t length = 0;
    for (uint32_t i = 0; i < bytes && name < count; ++i) {
        if (area[i] == '\\') {
            names[name][length] = '\0';
            ++name;
            length = 0;
        } else if (length == kChannelNameBytes - 1) {
            return false;
        } else {
            names[name][length++] = static_cast<char>(area[i]);
        }
    }
    return true;
}

} // namespace

void OlbinFirewire::ResetNotificationRing() {
    __atomic_store_n(&sWriteNotificationHead, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&sWriteNotificationTail, 0, __ATOMIC_RELEASE);
    std::memset(&gNotificationStats, 0, sizeof(gNotificationStats));
}

void OlbinFirewire::FillOldFirmwareGlobal(VORL_DEVICE_STRUCT* slot) const {
    slot->global.clock_sync_caps = (sync_caps << 16) | clock_caps;
    char* out = slot->global.clock_source_names;
    const uint32_t capacity = kClockSourceNamesBytes - 1; // keep the terminating NUL
    uint32_t used = 0;
    auto put = [&](char c) {
        if (used < capacity) {
            out[used++] = c;
        }
    };
    for (uint32_t i = 0; i < kSyncCount; ++i) {
        for (uint32_t c = 0; c < ::kSyncNameBytes && sync_names[i][c] != '\0'; ++c) {
            put(sync_names[i][c]);
        }
        put('\\');
    }
    put('\\');
    out[used] = '\0';
}

bool OlbinFirewire::ReadGlobalSection(VORL_DEVICE_STRUCT* slot) {
    const uint64_t declared = uint64_t{slot->section_table[kGlobalSize]} * 4;
    const uint32_t length =
        declared < kGlobalImageBytes ? static_cast<uint32_t>(declared) : kGlobalImageBytes;
    std::memset(&slot->global, 0, sizeof(slot->global));
    if (length <= kOldGlobalMaxBytes) {
        FillOldFirmwareGlobal(slot);
    }
    if (!ReadDevice(slot, GlobalBase(slot), length, &slot->global)) {
        return false;
    }
    // The device's nickname register need not hold a NUL.
    slot->global.nickname[kNicknameBytes - 1] = '\0';
    return true;
}

bool OlbinFirewire::PopulateGlobalDeviceStruct(VORL_DEVICE_STRUCT* slot) {
    if (slot == nullptr || slot->unit == nullptr) {
        return false;
    }
    const uint32_t oldGeneration = slot->generation;
    const uint32_t oldState = slot->state;

    IOFireWireDevice* device = DeviceOf(slot);
    UInt32 generation = 0;
    UInt16 nodeID = 0;
    UInt16 localID = 0;
    if (device == nullptr ||
        device->getNodeIDGeneration(generation, nodeID, localID) != kIOReturnSuccess) {
        slot->state = DEVICE_STATE_ERROR;
        return false;
    }
    slot->generation = generation;
    local_node_id = localID;
    slot->phy_id = static_cast<uint8_t>(nodeID & kFWNodeNumberMask);
    slot->state = IsDeviceInDisableTable(slot) ? DEVICE_STATE_DISABLED : DEVICE_STATE_NORMAL;

    if (!ReadDevice(slot, 0, sizeof(slot->section_table), slot->section_table) ||
        !ReadGlobalSection(slot)) {
        // No claim was made in this generation: keep the old one so the next population
        // claims the device instead of taking it for claimed.
        slot->generation = oldGeneration;
        slot->state = DEVICE_STATE_ERROR;
        return false;
    }
    slot->populated = 1;
    slot->midi_pacing_factor = slot->global.firmware_version > kFirmwareMidiPacing8Above ? 8 : 2;

    // A device another host owned is asked again at every population: that host may have let
    // it go. A claimed device is claimed once per bus generation.
    const bool claim = generation != oldGeneration || oldState == DEVICE_STATE_OWNED_ELSEWHERE;
    if (claim && !GetOwnership(slot)) {
        slot->state = DEVICE_STATE_OWNED_ELSEWHERE;
    }
    return true;
}

bool OlbinFirewire::GetOwnership(VORL_DEVICE_STRUCT* slot) {
    RelinquishOwnership(slot);
    IOFireWireDevice* device = DeviceOf(slot);
    if (device == nullptr) {
        return false;
    }
    FWAddress address;
    IOFWPseudoAddressSpace* space = device->createPseudoAddressSpace(
        &address, sizeof(uint32_t), &OlbinFirewire::NotificationReadCallback,
        &OlbinFirewire::NotificationWriteCallback, slot);
    if (space == nullptr) {
        IOLog("OlbinFirewire::GetOwnership: no notification address for guid:%llx\n",
              static_cast<unsigned long long>(slot->guid64));
        return false;
    }
    if (space->activate() != kIOReturnSuccess) {
        space->release();
        return false;
    }
    slot->notify_space = space;
    slot->notify_address.node = local_node_id;
    slot->notify_address.high = address.addressHi;
    slot->notify_address.low = address.addressLo;

    const uint32_t ownerOffset = GlobalBase(slot) + kOwnerAddressOffset;
    uint32_t before[2] = {0, 0};
    ReadDevice(slot, ownerOffset, sizeof(before), before);

    const uint64_t ours = (uint64_t{slot->notify_address.node} << 48) |
                          (uint64_t{slot->notify_address.high} << 32) | slot->notify_address.low;
    bool claimed =
        slot->unit->AsyncCompareSwap(kNoOwner, ours, kDeviceSpaceHi, kDeviceSpaceLo + ownerOffset);
    uint32_t after[2] = {0, 0};
    // A lock transaction completes whether or not the device took our value; only the owner
    // read back tells whether the device is ours.
    claimed = claimed && ReadDevice(slot, ownerOffset, sizeof(after), after) &&
              ((uint64_t{after[0]} << 32) | after[1]) == ours;
    if (!claimed) {
        IOLog("OlbinFirewire::GetOwnership: guid:%llx owned by %08x%08x (was %08x%08x)\n",
              static_cast<unsigned long long>(slot->guid64), after[0], after[1], before[0],
              before[1]);
        RelinquishOwnership(slot);
        return false;
    }
    return true;
}

bool OlbinFirewire::RelinquishOwnership(VORL_DEVICE_STRUCT* slot) {
    if (slot != nullptr && slot->notify_space != nullptr) {
        slot->notify_space->deactivate();
        slot->notify_space->release();
        slot->notify_space = nullptr;
    }
    return true;
}

void OlbinFirewire::ApplyOldFirmwareValues(VORL_DEVICE_STRUCT* slot) const {
    GLOBAL_SECTION& g = slot->global;
    g.bus_speed = 2;
    g.input_latency = 5;
    g.output_latency = 6;
    if (current_clock >= CLOCK_176400) {
        g.input_latency = 7;
        g.output_latency = 9;
    }
    g.device_flags |= DEVICE_FLAG_DUAL_WIRE;
    const uint32_t product = productIdOf(slot->guid64);
    if (vendorIdOf(slot->guid64) == kDeviceVendorId && (product == 4 || product == 6)) {
        g.device_flags |= DEVICE_FLAG_EAP;
    }
}

bool OlbinFirewire::ReadSectionCount(VORL_DEVICE_STRUCT* slot, uint32_t sectionOffsetIndex,
                                     uint32_t* count) {
    return ReadDevice(slot, slot->section_table[sectionOffsetIndex] * 4 + kIsocChannelsOffset,
                      sizeof(uint32_t), count);
}

bool OlbinFirewire::PopulateDeviceStruct(VORL_DEVICE_STRUCT* slot) {
    if (slot == nullptr || slot->unit == nullptr) {
        return false;
    }
    if (!ReadGlobalSection(slot)) {
        slot->state = DEVICE_STATE_ERROR;
        return false;
    }
    char name[kNicknameBytes];
    if (FindNickname(slot->guid64, name, sizeof(name))) {
        std::memset(slot->global.nickname, 0, sizeof(slot->global.nickname));
        std::memcpy(slot->global.nickname, name, std::strlen(name)); // at most 63 bytes
    } else {
        AddToNicknameTable(slot->guid64, slot->global.nickname);
    }
    if (slot->global.firmware_version < kFirmwareFixedValuesBelow) {
        ApplyOldFirmwareValues(slot);
    }

    // Counts are checked before they are stored: every reader walks tx_count and rx_count
    // entries of fixed tables.
    uint32_t txCount = 0;
    uint32_t rxCount = 0;
    const bool countsRead = ReadSectionCount(slot, kTxOffset, &txCount) &&
                            txCount <= kMaxTransmitters &&
                            ReadSectionCount(slot, kRxOffset, &rxCount) && rxCount <= kMaxReceivers;
    if (!countsRead) {
        slot->tx_count = 0;
        slot->rx_count = 0;
        slot->state = DEVICE_STATE_ERROR;
        return false;
    }
    slot->tx_count = txCount;
    slot->rx_count = rxCount;
    for (uint32_t i = 0; i < txCount; ++i) {
        if (!PopulateTxStruct(slot, i)) {
            slot->state = DEVICE_STATE_ERROR;
            return false;
        }
    }
    for (uint32_t i = 0; i < rxCount; ++i) {
        if (!PopulateRxStruct(slot, i)) {
            slot->state = DEVICE_STATE_ERROR;
            return false;
        }
    }
    return true;
}

bool OlbinFirewire::ReadEntryNames(VORL_DEVICE_STRUCT* slot, uint32_t section, uint32_t entrySize,
                                   uint32_t entry, uint32_t names, char (*out)[kChannelNameBytes]) {
    const uint32_t entryBase = section + kFirstEntryOffset + entry * entrySize * 4;
    const bool longNames = entrySize >= kLongNamesMinEntrySize;
    const uint32_t areaOffset =
        entryBase + (longNames ? kLongNamesQuadlet : kShortNamesQuadlet) * 4;
    const uint32_t areaBytes = longNames ? kLongNamesBytes : kShortNamesBytes;
    uint8_t* area = static_cast<uint8_t*>(IOMalloc(areaBytes));
    if (area == nullptr) {
        return false;
    }
    bool ok = ReadDevice(slot, areaOffset, areaBytes, area);
    if (ok) {
        std::memset(out, 0, kMaxChannelsPerEntry * kChannelNameBytes);
        ok = ParseChannelNames(area, areaBytes, names, out);
        if (!ok) {
            IOLog("OlbinFirewire: guid:%llx refused: %s entry %u has %u channels but its names "
                  "area holds fewer names or one longer than %u characters\n",
                  static_cast<unsigned long long>(slot->guid64),
                  section == slot->section_table[kTxOffset] * 4 ? "transmitter" : "receiver",
                  entry, names, kChannelNameBytes - 1);
        }
    }
    IOFree(area, areaBytes);
    return ok;
}

namespace {

// Reads quadlet `q` of entry `entry` of the section at byte offset `section`.
bool ReadEntryQuadlet(VORL_DEVICE_STRUCT* slot, uint32_t section, uint32_t entrySize,
                      uint32_t entry, uint32_t q, uint32_t* value) {
    return ReadDevice(slot, section + kFirstEntryOffset + (entry * entrySize + q) * 4,
                      sizeof(uint32_t), value);
}

} // namespace

bool OlbinFirewire::PopulateTxStruct(VORL_DEVICE_STRUCT* slot, uint32_t i) {
    if (slot == nullptr || i >= kMaxTransmitters) {
        return false;
    }
    const uint32_t section = slot->section_table[kTxOffset] * 4;
    uint32_t entrySize = 0;
    VORL_TX_STRUCT& tx = slot->tx[i];
    if (!ReadDevice(slot, section + kEntrySizeOffset, sizeof(entrySize), &entrySize) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kTxChannelNumber, &tx.channel_number) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kTxAudio, &tx.sequences.audio) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kTxMidi, &tx.sequences.midi) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kTxSpeed, &tx.tx_speed)) {
        // A half-read entry keeps no counts: its channel count is checked only once it is whole.
        tx.sequences = {};
        return false;
    }
    if (tx.sequences.audio > kMaxChannelsPerEntry) {
        // More channels than the names table holds: the device is refused before anything
        // walks its entries.
        IOLog("OlbinFirewire: guid:%llx refused: transmitter entry %u has %u channels, more "
              "than %u\n",
              static_cast<unsigned long long>(slot->guid64), i, tx.sequences.audio,
              kMaxChannelsPerEntry);
        slot->tx_count = 0;
        slot->rx_count = 0;
        tx.sequences.audio = 0;
        return false;
    }
    return ReadEntryNames(slot, section, entrySize, i, tx.sequences.audio, tx.channel_names);
}

bool OlbinFirewire::PopulateRxStruct(VORL_DEVICE_STRUCT* slot, uint32_t i) {
    if (slot == nullptr || i >= kMaxReceivers) {
        return false;
    }
    const uint32_t section = slot->section_table[kRxOffset] * 4;
    uint32_t entrySize = 0;
    VORL_RX_STRUCT& rx = slot->rx[i];
    if (!ReadDevice(slot, section + kEntrySizeOffset, sizeof(entrySize), &entrySize) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kRxChannelNumber, &rx.channel_number) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kRxMidi, &rx.sequences.midi) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kRxFirstSequence, &rx.first_sequence) ||
        !ReadEntryQuadlet(slot, section, entrySize, i, kRxAudio, &rx.sequences.audio)) {
        rx.sequences = {};
        return false;
    }
    if (rx.sequences.audio > kMaxChannelsPerEntry) {
        IOLog("OlbinFirewire: guid:%llx refused: receiver entry %u has %u channels, more "
              "than %u\n",
              static_cast<unsigned long long>(slot->guid64), i, rx.sequences.audio,
              kMaxChannelsPerEntry);
        slot->tx_count = 0;
        slot->rx_count = 0;
        rx.sequences.audio = 0;
        return false;
    }
    return ReadEntryNames(slot, section, entrySize, i, rx.sequences.audio, rx.channel_names);
}

UInt32 OlbinFirewire::NotificationReadCallback(void*, UInt16, IOFWSpeed&, FWAddress, UInt32,
                                               IOMemoryDescriptor**, IOByteCount*,
                                               IOFWRequestRefCon) {
    return kFWResponseDataError;
}

UInt32 OlbinFirewire::NotificationWriteCallback(void* refcon, UInt16 nodeID, IOFWSpeed&, FWAddress,
                                                UInt32 len, const void* buf,
                                                IOFWRequestRefCon requestRefcon) {
    if (len < sizeof(uint32_t) || buf == nullptr) {
        return kFWResponseComplete;
    }
    VORL_DEVICE_STRUCT* slot = static_cast<VORL_DEVICE_STRUCT*>(refcon);
    // Only the device that owns this address, in the generation it was claimed in, may notify:
    // any other node could otherwise stop streaming or fake a lock at will.
    if (slot == nullptr || slot->unit == nullptr || slot->owner == nullptr ||
        requestRefcon == nullptr || (nodeID & kFWNodeNumberMask) != slot->phy_id ||
        requestRefcon->generation != slot->generation) {
        OSIncrementAtomic(&gNotificationStats.foreign_writes);
        return kFWResponseComplete;
    }
    uint32_t raw = 0;
    std::memcpy(&raw, buf, sizeof(raw));
    const uint32_t value = BusToHost32(raw);
    OlbinFirewire* owner = slot->owner;

    if ((value & DEVICE_NOTIFICATION_CLOCK_SELECTED) != 0) {
        OSDecrementAtomic(&gNATWFOlbinFirewire);
    }
    if ((value & (DEVICE_NOTIFICATION_RX | DEVICE_NOTIFICATION_TX)) != 0 &&
        __atomic_load_n(&owner->restart_in_progress, __ATOMIC_RELAXED) == 0) {
        owner->SetInterfaceReady(0);
        owner->RequestStreamingRestart(false);
    }
    if ((value & DEVICE_NOTIFICATION_LOCK) != 0 && slot->unit->Slot() == owner->master_slot) {
        OSIncrementAtomic(&gMLNROlbinFirewire);
    }

    const int32_t head = __atomic_load_n(&sWriteNotificationHead, __ATOMIC_RELAXED);
    const int32_t next = NextRingIndex(head);
    if (next == __atomic_load_n(&sWriteNotificationTail, __ATOMIC_ACQUIRE)) {
        // Full: the unread entries are kept and this one is counted as lost.
        OSIncrementAtomic(&gNotificationStats.dropped_ring_full);
    } else {
        sWriteNotifications[head].slot = slot;
        sWriteNotifications[head].value = raw;
        __atomic_store_n(&sWriteNotificationHead, next, __ATOMIC_RELEASE);
    }
    if (gpOlbinFirewire != nullptr && gpOlbinFirewire->notification_timer != nullptr) {
        gpOlbinFirewire->notification_timer->setTimeoutUS(0);
    }
    return kFWResponseComplete;
}

void OlbinFirewire::NotificationTimerFired(OSObject* owner, IOTimerEventSource* sender) {
    OlbinFirewire* self = OSDynamicCast(OlbinFirewire, owner);
    if (self == nullptr) {
        return;
    }
    uint32_t handled = 0;
    int32_t tail = __atomic_load_n(&sWriteNotificationTail, __ATOMIC_RELAXED);
    while (handled < kNotificationDrainMax &&
           tail != __atomic_load_n(&sWriteNotificationHead, __ATOMIC_ACQUIRE)) {
        const WRITE_NOTIFICATION entry = sWriteNotifications[tail];
        if (entry.slot != nullptr && entry.slot->unit != nullptr) {
            self->WriteNotificationReceived(entry.slot, entry.slot->unit->Slot(), 0, &entry.value);
        } else {
            IOLog("OlbinFirewire: notification %08x of a removed device dropped\n",
                  BusToHost32(entry.value));
        }
        tail = NextRingIndex(tail);
        __atomic_store_n(&sWriteNotificationTail, tail, __ATOMIC_RELEASE);
        ++handled;
    }
    if (tail != __atomic_load_n(&sWriteNotificationHead, __ATOMIC_ACQUIRE) && sender != nullptr) {
        // More than one firing's worth: come back at once rather than wait for the next write.
        sender->setTimeoutUS(0);
    }
}

void OlbinFirewire::WriteNotificationReceived(VORL_DEVICE_STRUCT* slot, uint32_t index, uint32_t,
                                              const uint32_t* value) {
    if (slot == nullptr || value == nullptr) {
        return;
    }
    const uint32_t v = BusToHost32(*value);
    slot->last_notification = v;
    if ((v & (DEVICE_NOTIFICATION_RX | DEVICE_NOTIFICATION_TX)) != 0) {
        NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    }
    if (user_clients != nullptr && index < kMaxDeviceSlots) {
        uint32_t reached = 0;
        for (OSObject* member : user_clients->copyIterationSnapshot()) {
            OlbinFirewireUserClient* client = OSDynamicCast(OlbinFirewireUserClient, member);
            if (client != nullptr && reached < kMaxUserClients) {
                client->AddNotificationBits(index, v);
                ++reached;
            }
            member->release();
        }
    }
    NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);

    if ((v & DEVICE_NOTIFICATION_LOCK) != 0) {
        uint32_t lock = 0;
        if (ReadDevice(slot, GlobalBase(slot) + kLockStatusOffset, sizeof(lock), &lock) &&
            (lock & 1) != 0 && index == master_slot) {
            for (uint32_t i = 0; i < send_stream_count; ++i) {
                send_streams[i].realign = 1;
            }
        } else {
            IOLog("OlbinFirewire: lock notification of slot %u without master lock\n", index);
        }
    }
}
