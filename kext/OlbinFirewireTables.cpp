// The bus manager's nickname table and disabled-devices table. Work loop only.
//
// Names in the table come from devices and from restored settings, so none of them is trusted to
// be terminated: every copy stops inside the 64-byte field and ends with a NUL.
#include "kext/OlbinFirewire.h"

#include <cstring>

using pelm::vorl::kNicknameBytes;
using pelm::vorl::ioctl::NICKNAME_TABLE_ENTRY;

namespace {

// Copies at most `capacity` - 1 bytes of `name` (which need not be terminated within
// kNicknameBytes) and terminates. Nothing is written when `capacity` is 0.
void CopyNickname(char* out, uint32_t capacity, const char* name) {
    if (capacity == 0) {
        return;
    }
    uint32_t limit = capacity - 1;
    if (limit > kNicknameBytes - 1) {
        limit = kNicknameBytes - 1;
    }
    uint32_t n = 0;
    while (n < limit && name[n] != '\0') {
        out[n] = name[n];
        ++n;
    }
    out[n] = '\0';
}

} // namespace

bool OlbinFirewire::IsDeviceInDisableTable(const VORL_DEVICE_STRUCT* slot) const {
    if (slot == nullptr) {
        return false;
    }
    for (uint64_t guid : disabled_devices.guid64) {
        if (guid == slot->guid64) {
            return true;
        }
    }
    return false;
}

bool OlbinFirewire::FindNickname(uint64_t guid, char* buffer, uint32_t length) const {
    for (const NICKNAME_TABLE_ENTRY& entry : nickname_table.entries) {
        if (entry.guid64 == guid) {
            if (buffer != nullptr) {
                CopyNickname(buffer, length, entry.nickname);
            }
            return true;
        }
    }
    return false;
}

void OlbinFirewire::AddToNicknameTable(uint64_t guid, const char* name) {
    if (name == nullptr) {
        return;
    }
    NICKNAME_TABLE_ENTRY* target = nullptr;
    for (NICKNAME_TABLE_ENTRY& entry : nickname_table.entries) {
        if (entry.guid64 == guid) {
            target = &entry;
            break;
        }
    }
    if (target == nullptr) {
        for (NICKNAME_TABLE_ENTRY& entry : nickname_table.entries) {
            if (entry.guid64 == 0) {
                target = &entry;
                break;
            }
        }
    }
    if (target == nullptr) {
        return; // a full table keeps its names
    }
    target->guid64 = guid;
    std::memset(target->nickname, 0, sizeof(target->nickname));
    CopyNickname(target->nickname, kNicknameBytes, name);
}
