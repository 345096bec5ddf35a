// The bus manager's control operations on single devices: the vendor text, a device's FireWire
// controller, nicknames, disabling and enabling, and the MIDI port counts. Work loop only
// (through the control user client).
//
// Slots come from clients: every slot index is checked before it is used, and an empty slot is
// never acted on (its GUID reads 0 and names no device).
#include "kext/OlbinFirewire.h"
#include "platform/kernel/OSString.h"

#include <cstring>

using namespace pelm::vorl;
using namespace pelm::vorl::ioctl;

namespace {

constexpr const char kVendorVersionKey[] = "PELMVendorVersionString";
constexpr const char kNoVendorVersion[] = "None Specified";

// Copies at most `capacity` - 1 bytes of `text`, stopping at its NUL, and terminates the rest
// of `out` with zeros.
void CopyText(char* out, size_t capacity, const char* text, size_t textBytes) {
    std::memset(out, 0, capacity);
    size_t n = 0;
    while (n + 1 < capacity && n < textBytes && text[n] != '\0') {
        out[n] = text[n];
        ++n;
    }
}

// Clears `out` and gives it the device list as GetDeviceInfo has it; answers the count.
template <class Record> uint32_t TakeDeviceList(OlbinFirewire& bus, Record* out) {
    std::memset(out, 0, sizeof(*out));
    DEVICE_INFO list[kDeviceSlots];
    uint32_t count = 0;
    bus.GetDeviceInfo(&count, list);
    out->device_count = count;
    std::memcpy(out->devices, list, sizeof(out->devices));
    return count;
}

} // namespace

IOReturn OlbinFirewire::GetVendorVersionStr(VENDOR_VERSION_STR* out) {
    if (out == nullptr) {
        return kIOReturnBadArgument;
    }
    const OSString* vendor = OSDynamicCast(OSString, getProperty(kVendorVersionKey));
    if (vendor != nullptr && vendor->getLength() != 0) {
        CopyText(out->text, sizeof(out->text), vendor->getCStringNoCopy(), vendor->getLength());
    } else {
        CopyText(out->text, sizeof(out->text), kNoVendorVersion, sizeof(kNoVendorVersion));
    }
    return kIOReturnSuccess;
}

IOReturn OlbinFirewire::GetBusControllerIdForDevice(uint32_t slot, uint64_t* out) {
    if (slot >= kMaxDeviceSlots || out == nullptr) {
        return kIOReturnBadArgument;
    }
    if (slots[slot].unit == nullptr) {
        return kIOReturnNoDevice;
    }
    *out = slots[slot].bus_controller_id;
    return kIOReturnSuccess;
}

void OlbinFirewire::SetNickName(const DEVICE_NICKNAME* in, DEVICE_NICKNAME* out) {
    if (in == nullptr || out == nullptr) {
        return;
    }
    // An index above 4 or an empty slot names nothing; the list and the notifications still
    // follow, which the control panel relies on.
    if (in->idx < kMaxDeviceSlots && slots[in->idx].unit != nullptr) {
        VORL_DEVICE_STRUCT& slot = slots[in->idx];
        CopyText(slot.global.nickname, sizeof(slot.global.nickname), in->nickname,
                 sizeof(in->nickname));
        AddToNicknameTable(slot.guid64, slot.global.nickname);
    }
    TakeDeviceList(*this, out);
    NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);
    NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    if (InterfaceReady() != 0) {
        NotifyClientsOfEvent(BUS_NOTIFICATION_INTERFACE_READY);
        NotifyClientsOfEvent(BUS_NOTIFICATION_DEVICE);
    }
}

IOReturn OlbinFirewire::SetDeviceState(const DEVICE_SET_STATE* record) {
    if (record == nullptr || record->idx >= kMaxDeviceSlots) {
        return kIOReturnBadArgument;
    }
    const VORL_DEVICE_STRUCT& slot = slots[record->idx];
    if (slot.unit == nullptr) {
        return kIOReturnNoDevice;
    }
    const uint64_t guid = slot.guid64;
    const bool found = IsDeviceInDisableTable(&slot);
    if (record->state == DEVICE_STATE_DISABLED) {
        if (found) {
            return kIOReturnSuccess;
        }
        uint64_t* free_entry = nullptr;
        for (uint64_t& entry : disabled_devices.guid64) {
            if (entry == 0) {
                free_entry = &entry;
                break;
            }
        }
        // A full table keeps every device it lists disabled rather than re-enabling one.
        if (free_entry == nullptr) {
            return kIOReturnNoSpace;
        }
        *free_entry = guid;
    } else {
        if (!found) {
            return kIOReturnSuccess;
        }
        for (uint64_t& entry : disabled_devices.guid64) {
            if (entry == guid) {
                entry = 0;
            }
        }
    }
    // The device's state follows at the next restart.
    RequestStreamingRestart(true);
    SetInterfaceReady(0);
    NotifyClientsOfEvent(BUS_NOTIFICATION_CONFIG);
    return kIOReturnSuccess;
}

uint32_t OlbinFirewire::GetMIDIInfo(DEVICE_MIDI_INFO* out) {
    if (out == nullptr) {
        return 0;
    }
    const uint32_t count = TakeDeviceList(*this, out);
    for (uint32_t p = 0; p < count && p < kDeviceSlots; ++p) {
        const uint32_t index = out->devices[p].idx;
        if (index >= kMaxDeviceSlots) {
            continue;
        }
        const VORL_DEVICE_STRUCT& slot = slots[index];
        for (uint32_t r = 0; r < slot.rx_count && r < vorl_regs::kMaxReceivers; ++r) {
            out->midi_out[p] += slot.rx[r].sequences.midi;
        }
        for (uint32_t t = 0; t < slot.tx_count && t < vorl_regs::kMaxTransmitters; ++t) {
            out->midi_in[p] += slot.tx[t].sequences.midi;
        }
    }
    return count;
}
