/*
 * Decides whether a register access runs into a configured fault. The constructor resolves the
 * target of each rule to a byte range once, so a name the device does not have fails at set-up
 * instead of during an access. hit then compares accesses with these ranges in rule order and uses
 * up the counts as rules strike.
 */
#include "sim/device/SimFaultInjector.h"

#include "shared/vorl_flash_loader.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimEapArea.h"

#include <string>

namespace olbin::sim {

namespace {

std::optional<SimSection> section_named(const std::string& name) {
    if (name == "section_table") {
        return SimSection::section_table;
    }
    if (name == "global") {
        return SimSection::global;
    }
    if (name == "tx") {
        return SimSection::tx;
    }
    if (name == "rx") {
        return SimSection::rx;
    }
    return std::nullopt;
}

// The flash-loader block is no section of the register map, but rules may name it like one.
constexpr const char* kFlashLoaderSection = "flash_loader";

// Turns a rule's target into offset and length. The index serves only to identify a rule without a
// name in error messages.
SimByteRange resolve(const SimFaultRule& rule, const SimRegisterMap& map, const SimEapArea* eap,
                     size_t index) {
    const SimFaultTarget& target = rule.target;
    const std::string where = rule.name.empty() ? "faults rule " + std::to_string(index) + ": "
                                                : "faults." + rule.name + ": ";
    switch (target.kind) {
    case SimFaultTarget::Kind::whole_space:
        return {0, UINT32_MAX};
    case SimFaultTarget::Kind::byte_range:
        return {target.offset_bytes, target.length_bytes};
    case SimFaultTarget::Kind::section:
    case SimFaultTarget::Kind::entry: {
        // Tested before section_named, which does not know this name. It holds for the block as a
        // whole; an entry target goes on to the lookup below.
        if (target.name == kFlashLoaderSection && target.kind == SimFaultTarget::Kind::section) {
            return {pelm::vorl::kFlashBlockOffset, pelm::vorl::kFlashBlockBytes};
        }
        const std::optional<SimSection> section = section_named(target.name);
        if (!section) {
            throw SimDescriptionError(where + "section \"" + target.name +
                                      "\" is not one of section_table, global, tx, rx, flash_loader");
        }
        if (target.kind == SimFaultTarget::Kind::section) {
            return map.section_range(*section);
        }
        const std::optional<SimByteRange> entry = map.entry_range(*section, target.entry);
        if (!entry) {
            throw SimDescriptionError(where + "section \"" + target.name + "\" has no entry " +
                                      std::to_string(target.entry));
        }
        return *entry;
    }
    case SimFaultTarget::Kind::global_field: {
        const std::optional<SimByteRange> field = map.global_field_range(target.name);
        if (!field) {
            throw SimDescriptionError(where + "register \"" + target.name +
                                      "\" is not a field of this device's global section");
        }
        return *field;
    }
    case SimFaultTarget::Kind::eap_section: {
        // The area is optional, so its absence is reported as such before the section name is
        // looked up.
        if (eap == nullptr) {
            throw SimDescriptionError(where + "the device has no EAP area (flag \"eap\")");
        }
        const std::optional<SimByteRange> range = eap->section_range(target.name);
        if (!range) {
            throw SimDescriptionError(where + "eap_section \"" + target.name +
                                      "\" is not a section of the EAP area");
        }
        return *range;
    }
    }
    // The cases above all return or throw, so control gets here only for a kind that none of them
    // handles.
    return {};
}

} // namespace

SimFaultInjector::SimFaultInjector(const SimDeviceFaults& faults, const SimRegisterMap& map,
                                   const SimEapArea* eap) {
    for (size_t i = 0; i < faults.rules.size(); ++i) {
        const SimByteRange range = resolve(faults.rules[i], map, eap, i);
        // The rule is stored as a copy whose count can run down without touching the description.
        // The end is added in 64 bits: offset 0xfffffff0 with length 0x20 ends at 0x100000010
        // instead of wrapping to 0x10.
        armed_.push_back({faults.rules[i], range.offset, uint64_t(range.offset) + range.length});
    }
}

// Returns the first rule that fits, so an earlier rule hides later ones over the same bytes. The
// call changes state: a match uses up one of the rule's count.
std::optional<SimFaultRule> SimFaultInjector::hit(SimAccess access, uint64_t offset,
                                                  uint32_t length) {
    for (Armed& armed : armed_) {
        // Both ranges exclude their end. For a rule on 0x10 to 0x14, four bytes at 0x12 overlap,
        // while four bytes at 0x14 do not.
        const bool overlaps = offset < armed.end && armed.first < offset + length;
        if (!overlaps || (armed.rule.access & access) == 0) {
            continue;
        }
        // A rule without a count applies without limit. A spent one is passed over rather than
        // ending the search, so a later rule on the same bytes can take its turn.
        if (armed.rule.count) {
            if (*armed.rule.count == 0) {
                continue;
            }
            // Lowered before the rule is returned, so the caller's copy shows what is left: a rule
            // with count 1 comes back with 0.
            --*armed.rule.count;
        }
        return armed.rule;
    }
    return std::nullopt;
}

} // namespace olbin::sim
