/*
 * Holds the device's register space as one flat array of quadlet values, with a parallel array
 * that gives each quadlet its kind. The constructor collects the entries' audio counts, lays out
 * the sections, and then fills in the section table, the global section and the stream entries.
 * This order is needed: section sizes come from the audio lists, and the fill steps write into
 * arrays that lay_out sizes. A description that does not fit is refused with SimDescriptionError.
 * Later changes of rate mode or stream layout rewrite values in place and return a bit for each
 * stream section whose contents really changed.
 */
#include "sim/device/SimRegisterMap.h"

#include "sim/device/SimAssert.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimQuadletCodec.h"
#include "sim/device/SimRegisterLayout.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>

namespace olbin::sim {

namespace {

using namespace layout;
using pelm::vorl::kNicknameBytes;

// offset and bytes are both in bytes, with offset counted from the start of the global section;
// global_field_range looks fields up by name.
struct GlobalField {
    std::string_view name;
    uint32_t offset;
    uint32_t bytes;
};

constexpr std::array<GlobalField, 16> kGlobalFields = {{
    {"owner_address", kOwnerAddressOffset, kOwnerAddressBytes},
    {"spare_08", kSpare08Offset, 4},
    {"nickname", kNicknameOffset, kNicknameBytes},
    {"clock_setting", kClockSettingOffset, 4},
    {"stream_enable", kStreamEnableOffset, 4},
    {"lock_status", kLockStatusOffset, 4},
    {"input_status", kInputStatusOffset, 4},
    {"measured_rate", kMeasuredRateOffset, 4},
    {"firmware_version", kFirmwareVersionOffset, 4},
    {"clock_sync_caps", kClockSyncCapsOffset, 4},
    {"clock_source_names", kClockSourceNamesOffset, kClockSourceNamesBytes},
    {"device_flags", kDeviceFlagsOffset, 4},
    {"bus_speed", kBusSpeedOffset, 4},
    {"input_latency", kInputLatencyOffset, 4},
    {"output_latency", kOutputLatencyOffset, 4},
    {"sort_order", kSortOrderOffset, 4},
}};

const char* section_name(SimSection section) {
    return section == SimSection::tx ? "transmitters" : "receivers";
}

// Stops at the first name that does not fit instead of skipping it, so the names that remain keep
// their positions. With a limit of 8 bytes, "Mic", "Line", "Aux" give only "Mic\": "Line\" would
// reach 9 bytes, and "Aux" is not tried.
std::string names_text(const std::vector<std::string>& names, size_t limit_bytes) {
    std::string text;
    for (const std::string& name : names) {
        if (text.size() + name.size() + 1 > limit_bytes) {
            break;
        }
        text += name;
        text += kNameSeparator;
    }
    return text;
}

// Counts one separator per name, as names_text writes them, so that fill_entries can compare the
// sum with the room in an entry.
size_t full_names_bytes(const std::vector<std::string>& names) {
    size_t bytes = 0;
    for (const std::string& name : names) {
        bytes += name.size() + 1;
    }
    return bytes;
}

} // namespace

SimRegisterMap::SimRegisterMap(const SimDeviceDescription& description, SimRateMode mode)
    : global_size_(description.global_size), entry_size_(description.entry_size) {
    // Needed before lay_out, because section_size multiplies the length of these lists by the
    // entry size. set_rate_mode later takes each mode's channel count from them.
    for (const SimStreamEntry& entry : description.transmitters) {
        tx_audio_.push_back(entry.audio);
    }
    for (const SimStreamEntry& entry : description.receivers) {
        rx_audio_.push_back(entry.audio);
    }
    lay_out(description);
    fill_section_table();
    fill_global(description);
    fill_entries(SimSection::tx, description.transmitters, description.bus_speed);
    fill_entries(SimSection::rx, description.receivers, description.bus_speed);
    // fill_entries leaves the audio quadlets at 0; this call gives them their first values. The
    // change bits it returns have no use during construction.
    set_rate_mode(mode);
}

void SimRegisterMap::lay_out(const SimDeviceDescription& description) {
    // Unplaced sections follow one another after the section table, in table order.
    uint64_t next = kSectionTableQuadlets;
    global_offset_ = description.global_offset.value_or(uint32_t(next));
    // The sum is made in 64 bits so that a large offset from the description cannot wrap. The
    // clamps below keep the narrowing to 32 bits from turning an oversized position into a small,
    // plausible one; the end check then refuses it.
    next = uint64_t(global_offset_) + global_size_;
    tx_offset_ = description.tx_offset.value_or(uint32_t(std::min<uint64_t>(next, UINT32_MAX)));
    next = uint64_t(tx_offset_) + section_size(SimSection::tx);
    rx_offset_ = description.rx_offset.value_or(uint32_t(std::min<uint64_t>(next, UINT32_MAX)));

    struct Placed {
        const char* name;
        uint64_t first;
        uint64_t end;
    };
    std::array<Placed, 4> placed = {{
        {"section table", 0, kSectionTableQuadlets},
        {"global section", global_offset_, uint64_t(global_offset_) + global_size_},
        {"transmitter section", tx_offset_, uint64_t(tx_offset_) + section_size(SimSection::tx)},
        {"receiver section", rx_offset_, uint64_t(rx_offset_) + section_size(SimSection::rx)},
    }};
    uint64_t end = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        if (placed[i].end > kRegisterSpaceQuadlets) {
            throw SimDescriptionError(std::string(placed[i].name) + " ends at quadlet " +
                                      std::to_string(placed[i].end) +
                                      ", past the flash-loader block at quadlet " +
                                      std::to_string(kRegisterSpaceQuadlets));
        }
        for (size_t j = 0; j < i; ++j) {
            // The ranges are half-open, so sections may touch: [10, 20) and [20, 30) pass, while
            // [10, 20) and [19, 30) overlap.
            if (placed[i].first < placed[j].end && placed[j].first < placed[i].end) {
                throw SimDescriptionError(std::string(placed[i].name) + " at quadlet " +
                                          std::to_string(placed[i].first) + " overlaps the " +
                                          placed[j].name);
            }
        }
        end = std::max(end, placed[i].end);
    }
    // The arrays end with the last section. Gaps between sections stay unmapped, and the read_only
    // pass below is what makes a section's quadlets mapped.
    values_.assign(end, 0);
    kinds_.assign(end, SimQuadletKind::unmapped);
    for (const Placed& section : placed) {
        mark(uint32_t(section.first), uint32_t(section.end - section.first),
             SimQuadletKind::read_only);
    }
}

void SimRegisterMap::fill_section_table() {
    // The sizes cover the entries of the description. set_stream_layout may announce fewer streams
    // later, but it leaves this table as it is.
    values_[kGlobalOffset] = global_offset_;
    values_[kGlobalSize] = global_size_;
    values_[kTxOffset] = tx_offset_;
    values_[kTxSize] = section_size(SimSection::tx);
    values_[kRxOffset] = rx_offset_;
    values_[kRxSize] = section_size(SimSection::rx);
}

void SimRegisterMap::fill_global(const SimDeviceDescription& description) {
    // A nickname of exactly kNicknameBytes is refused too, since it would leave no room for a
    // closing NUL.
    if (description.nickname.size() >= kNicknameBytes) {
        throw SimDescriptionError("nickname: at most " + std::to_string(kNicknameBytes - 1) +
                                  " characters fit");
    }
    std::string sources;
    for (const std::string& name : description.source_names) {
        sources += name;
        sources += kNameSeparator;
    }
    sources += kNameSeparator; // the empty name that ends the list
    // Sources "AES" and "ADAT" give "AES\ADAT\\", 10 bytes. The list must stay below the field
    // size so that at least one NUL follows it.
    if (sources.size() >= kClockSourceNamesBytes) {
        throw SimDescriptionError("clock.source_names: the list takes " + std::to_string(sources.size()) +
                                  " bytes with its separators; " +
                                  std::to_string(kClockSourceNamesBytes - 1) + " fit");
    }

    set_owner_address(description.keep_owner.value_or(kNoOwner));
    // The owner is a 64-bit address and so takes two quadlets.
    mark(global_quadlet(kOwnerAddressOffset), 2, SimQuadletKind::owner);
    // Texts that run past the end of a small global section are cut there.
    const uint32_t end = global_offset_ + global_size_;
    fill_text(global_quadlet(kNicknameOffset), description.nickname, kNicknameBytes, end);
    mark(global_quadlet(kNicknameOffset), kNicknameBytes / 4, SimQuadletKind::nickname);
    mark(global_quadlet(kClockSettingOffset), 1, SimQuadletKind::clock_setting);
    mark(global_quadlet(kStreamEnableOffset), 1, SimQuadletKind::stream_enable);
    set_global(kFirmwareVersionOffset, description.firmware_version);
    // The shift binds tighter than the or: the rate bits stay at the bottom and only the source
    // bits move up.
    set_global(kClockSyncCapsOffset,
               description.rate_mask | description.source_mask << kClockCapsSourceShift);
    fill_text(global_quadlet(kClockSourceNamesOffset), sources, kClockSourceNamesBytes, end);
    set_global(kDeviceFlagsOffset, description.device_flags);
    set_global(kBusSpeedOffset, description.bus_speed);
    set_global(kInputLatencyOffset, description.input_latency_frames);
    set_global(kOutputLatencyOffset, description.output_latency_frames);
    set_global(kSortOrderOffset, description.sort_order);
}

void SimRegisterMap::fill_entries(SimSection section, const std::vector<SimStreamEntry>& entries,
                                  uint32_t initial_speed) {
    const uint32_t frame = section_offset(section);
    values_[frame + kFrameIsocChannels] = uint32_t(entries.size());
    values_[frame + kFrameEntrySize] = entry_size_;

    // The short names area is cut by the end of the entry. With the area at quadlets 4 to 67, an
    // entry of 20 quadlets has (20 - 4) * 4 = 64 bytes of it and one of 68 or more has 256. The
    // max keeps the unsigned difference at 0 for an entry that ends before the area.
    const uint32_t short_bytes =
        (std::max(std::min(entry_size_, kShortNamesEndQuadlet), kShortNamesQuadlet) -
         kShortNamesQuadlet) *
        4;
    const bool has_long = entry_size_ >= kLongNamesMinEntrySize;
    const bool tx = section == SimSection::tx;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const SimStreamEntry& entry = entries[i];
        const std::string where =
            std::string(section_name(section)) + "[" + std::to_string(i) + "].names";
        for (size_t n = 0; n < entry.names.size(); ++n) {
            // The length 2 is needed because a plain literal would stop at its NUL and search for
            // the backslash alone. Either character inside a name would break the names text: one
            // separates names, the other ends the text.
            if (entry.names[n].find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
                throw SimDescriptionError(where + "[" + std::to_string(n) +
                                          "]: a name cannot hold a backslash or a NUL byte");
            }
        }
        const size_t needed = full_names_bytes(entry.names);
        // The full list only has to fit the long area when there is one; write_names may then cut
        // the short copy. Entries without names pass even where there is no room at all, and
        // otherwise one byte is kept for the closing NUL.
        const uint32_t room = has_long ? kLongNamesBytes : short_bytes;
        if (needed > 0 && needed >= room) {
            throw SimDescriptionError(where + ": the names take " + std::to_string(needed) +
                                      " bytes with their separators; an entry of " +
                                      std::to_string(entry_size_) + " quadlets holds " +
                                      std::to_string(room == 0 ? 0 : room - 1));
        }
        values_[entry_quadlet(section, i, tx ? kTxMidi : kRxMidi)] = entry.midi;
        const uint32_t channel =
            entry_quadlet(section, i, tx ? kTxChannelNumber : kRxChannelNumber);
        values_[channel] = kNoChannel;
        mark(channel, 1,
             tx ? SimQuadletKind::tx_channel_number : SimQuadletKind::rx_channel_number);
        // The two directions differ here: a transmitter entry has a speed, which starts at the bus
        // speed of the description, and a receiver entry has a first sequence, which stays 0.
        if (tx) {
            const uint32_t speed = entry_quadlet(section, i, kTxSpeed);
            values_[speed] = initial_speed;
            mark(speed, 1, SimQuadletKind::tx_speed);
        } else {
            mark(entry_quadlet(section, i, kRxFirstSequence), 1, SimQuadletKind::rx_first_sequence);
        }
        write_names(section, i, entry.names);
    }
}

// Writes the names once or twice, depending on which areas the entry is large enough to hold. The
// end passed to fill_text is the end of this entry, so a text field that is longer than the rest
// of the entry cannot spill into the next one.
void SimRegisterMap::write_names(SimSection section, uint32_t entry,
                                 const std::vector<std::string>& names) {
    const uint32_t short_bytes =
        (std::max(std::min(entry_size_, kShortNamesEndQuadlet), kShortNamesQuadlet) -
         kShortNamesQuadlet) *
        4;
    // Hosts that read only the short area still see every name that fits there whole.
    const uint32_t end = entry_quadlet(section, entry, 0) + entry_size_;
    // The limit of one byte less than the area guarantees a NUL. fill_text gets the full area
    // size, so its zero padding also wipes what is left of longer names from an earlier layout.
    if (short_bytes > 0) {
        fill_text(entry_quadlet(section, entry, kShortNamesQuadlet),
                  names_text(names, short_bytes - 1), short_bytes, end);
    }
    if (entry_size_ >= kLongNamesMinEntrySize) {
        fill_text(entry_quadlet(section, entry, kLongNamesQuadlet),
                  names_text(names, kLongNamesBytes - 1), kLongNamesBytes, end);
    }
}

// Replaces stream counts, audio, MIDI and names inside the existing sections. Channel numbers,
// speeds and first sequences are not touched, so what was set up in them survives the change.
uint32_t SimRegisterMap::set_stream_layout(const std::vector<SimStreamEntry>& tx,
                                           const std::vector<SimStreamEntry>& rx) {
    uint32_t changed = 0;
    for (const auto& [section, entries, bit] :
         {std::tuple{SimSection::tx, &tx, kTxSectionChanged},
          std::tuple{SimSection::rx, &rx, kRxSectionChanged}}) {
        const SimByteRange range = section_range(section);
        // A copy of the whole section, taken before anything is written. Comparing it afterwards
        // catches a change in any quadlet, names included, and writing the same layout again
        // reports nothing.
        const std::vector<uint32_t> before(values_.begin() + range.offset / 4,
                                           values_.begin() + (range.offset + range.length) / 4);
        const bool is_tx = section == SimSection::tx;
        // The sections cannot grow after construction, and entry_quadlet asserts on an entry
        // beyond the laid-out ones, so extra entries are ignored. With fewer entries, those past
        // the count keep their old values and only isoc_channels tells that they are out of use.
        const uint32_t count = std::min<uint32_t>(uint32_t(entries->size()), entry_count(section));
        values_[section_offset(section) + kFrameIsocChannels] = count;
        for (uint32_t i = 0; i < count; ++i) {
            const SimStreamEntry& entry = (*entries)[i];
            values_[entry_quadlet(section, i, is_tx ? kTxAudio : kRxAudio)] = entry.audio.low;
            values_[entry_quadlet(section, i, is_tx ? kTxMidi : kRxMidi)] = entry.midi;
            write_names(section, i, entry.names);
        }
        if (!std::equal(before.begin(), before.end(), values_.begin() + range.offset / 4)) {
            changed |= bit;
        }
    }
    return changed;
}

// Writes the whole field, zero padding included, but stops at quadlet `end`. A 64-byte field is 16
// quadlets; if `end` lies 10 quadlets after `first`, the last 6 are dropped without an error.
void SimRegisterMap::fill_text(uint32_t first, std::string_view text, uint32_t field_bytes,
                               uint32_t end) {
    const std::vector<uint32_t> quadlets = text_to_quadlets(text, field_bytes);
    for (uint32_t i = 0; i < quadlets.size() && first + i < end; ++i) {
        values_[first + i] = quadlets[i];
    }
}

// Only read_only can turn an unmapped quadlet into a mapped one; other kinds just refine quadlets
// that are already mapped. lay_out therefore has to mark the sections before the fill steps run.
// Indexes past the arrays are ignored.
void SimRegisterMap::mark(uint32_t first, uint32_t count, SimQuadletKind kind) {
    for (uint32_t i = first; i < first + count; ++i) {
        if (i < kinds_.size() &&
            (kind == SimQuadletKind::read_only || kinds_[i] != SimQuadletKind::unmapped)) {
            kinds_[i] = kind;
        }
    }
}

// Any index may be asked for: outside the arrays the answer is unmapped. quadlet and set_quadlet
// assert instead, so an index from outside should be checked here first.
SimQuadletKind SimRegisterMap::kind(uint32_t index) const {
    return index < kinds_.size() ? kinds_[index] : SimQuadletKind::unmapped;
}

uint32_t SimRegisterMap::quadlet(uint32_t index) const {
    OLBIN_SIM_ASSERT(index < values_.size());
    return values_[index];
}

// Stores the value whatever the quadlet's kind; rules about who may write which kind are up to the
// caller.
void SimRegisterMap::set_quadlet(uint32_t index, uint32_t value) {
    OLBIN_SIM_ASSERT(index < values_.size());
    values_[index] = value;
}

uint32_t SimRegisterMap::section_offset(SimSection section) const {
    switch (section) {
    case SimSection::section_table:
        return 0;
    case SimSection::global:
        return global_offset_;
    case SimSection::tx:
        return tx_offset_;
    case SimSection::rx:
        return rx_offset_;
    }
    return 0;
}

// Uses only the entry size, the global size and the audio lists, not the offsets, so lay_out can
// call it while it is still placing sections.
uint32_t SimRegisterMap::section_size(SimSection section) const {
    switch (section) {
    case SimSection::section_table:
        return kSectionTableQuadlets;
    case SimSection::global:
        return global_size_;
    case SimSection::tx:
        return kFrameQuadlets + uint32_t(tx_audio_.size()) * entry_size_;
    case SimSection::rx:
        return kFrameQuadlets + uint32_t(rx_audio_.size()) * entry_size_;
    }
    return 0;
}

// The sections without entries report 0, which makes entry_quadlet assert for them.
uint32_t SimRegisterMap::entry_count(SimSection section) const {
    switch (section) {
    case SimSection::tx:
        return uint32_t(tx_audio_.size());
    case SimSection::rx:
        return uint32_t(rx_audio_.size());
    default:
        return 0;
    }
}

// With a section at 100 and entries of 70 quadlets, quadlet 3 of entry 1 lies at 100 +
// kFrameQuadlets + 70 + 3.
uint32_t SimRegisterMap::entry_quadlet(SimSection section, uint32_t entry, uint32_t quadlet) const {
    OLBIN_SIM_ASSERT(entry < entry_count(section) && quadlet < entry_size_);
    return section_offset(section) + kFrameQuadlets + entry * entry_size_ + quadlet;
}

SimByteRange SimRegisterMap::section_range(SimSection section) const {
    return {section_offset(section) * 4, section_size(section) * 4};
}

// Answers nullopt for an entry that does not exist, where entry_quadlet would assert.
std::optional<SimByteRange> SimRegisterMap::entry_range(SimSection section, uint32_t entry) const {
    if ((section != SimSection::tx && section != SimSection::rx) || entry >= entry_count(section)) {
        return std::nullopt;
    }
    return SimByteRange{entry_quadlet(section, entry, 0) * 4, entry_size_ * 4};
}

std::optional<SimByteRange> SimRegisterMap::global_field_range(std::string_view name) const {
    for (const GlobalField& field : kGlobalFields) {
        if (field.name == name) {
            // The field must lie wholly inside the section. In a global section of 25 quadlets, or
            // 100 bytes, a 4-byte field at offset 96 is found and one at offset 100 is not.
            if (field.offset + field.bytes > global_size_ * 4) {
                return std::nullopt;
            }
            return SimByteRange{global_offset_ * 4 + field.offset, field.bytes};
        }
    }
    return std::nullopt;
}

uint32_t SimRegisterMap::global_quadlet(uint32_t field_offset) const {
    return global_offset_ + field_offset / 4;
}

bool SimRegisterMap::has_global(uint32_t field_offset) const {
    return field_offset / 4 < global_size_;
}

// A field beyond a small global section reads as 0, so the result does not tell an absent field
// from a zero one; has_global does.
uint32_t SimRegisterMap::global(uint32_t field_offset) const {
    return has_global(field_offset) ? values_[global_quadlet(field_offset)] : 0;
}

// Writes to fields the section does not have are dropped, which lets fill_global set every field
// without asking how large the section is.
void SimRegisterMap::set_global(uint32_t field_offset, uint32_t value) {
    if (has_global(field_offset)) {
        values_[global_quadlet(field_offset)] = value;
    }
}

// The high half comes first: quadlets 1 and 2 read as 0x0000000100000002. set_owner_address splits
// the value the same way.
uint64_t SimRegisterMap::owner_address() const {
    return uint64_t(global(kOwnerAddressOffset)) << 32 | global(kOwnerAddressOffset + 4);
}

void SimRegisterMap::set_owner_address(uint64_t value) {
    set_global(kOwnerAddressOffset, uint32_t(value >> 32));
    set_global(kOwnerAddressOffset + 4, uint32_t(value));
}

std::string SimRegisterMap::nickname() const {
    const uint32_t first = global_quadlet(kNicknameOffset);
    // If the field has been written full, without a NUL, the length of the subspan ends the text.
    return quadlets_to_text(std::span<const uint32_t>(values_).subspan(first, kNicknameBytes / 4));
}

// Sets the audio quadlets to the counts that the description gives for `mode`. Each value is
// compared before it is written, so a mode that leaves a section's counts alone does not report
// it, and setting the same mode twice in a row returns 0 the second time.
uint32_t SimRegisterMap::set_rate_mode(SimRateMode mode) {
    uint32_t changed = 0;
    for (uint32_t i = 0; i < tx_audio_.size(); ++i) {
        uint32_t& audio = values_[entry_quadlet(SimSection::tx, i, kTxAudio)];
        if (audio != tx_audio_[i].in(mode)) {
            audio = tx_audio_[i].in(mode);
            changed |= kTxSectionChanged;
        }
    }
    for (uint32_t i = 0; i < rx_audio_.size(); ++i) {
        uint32_t& audio = values_[entry_quadlet(SimSection::rx, i, kRxAudio)];
        if (audio != rx_audio_[i].in(mode)) {
            audio = rx_audio_[i].in(mode);
            changed |= kRxSectionChanged;
        }
    }
    return changed;
}

} // namespace olbin::sim
