/*
 * Serves a register area from two parallel arrays, one holding each quadlet's value and one its
 * access kind; requests are checked against the kinds before any value is touched. The constructor
 * places the sections, fills in the described values and writes a configuration for each rate
 * mode, and neither array changes size after that. A command write only starts a timer; when it
 * runs out, the sections the host filled are copied into the flagged modes' regions. Peak quadlets
 * are the exception: their levels come from the meters at the moment of the read. The meters work
 * from a plan of the current mode's routes and the coefficients, so code that changes either has
 * to call replan().
 */
#include "sim/device/SimEapArea.h"

#include "sim/device/SimAssert.h"
#include "sim/device/SimQuadletCodec.h"

#include <algorithm>

namespace olbin::sim {

namespace {

// Counted in quadlets, so sections start on 64-byte boundaries.
constexpr uint32_t kSectionAlign = 16;
// Section table: nine {offset, size} pairs; the last pair is 0 without an application space.
constexpr uint32_t kTableQuadlets = 18;
constexpr uint32_t kModes = 3;
constexpr char kNameSeparator = '\\';
constexpr uint32_t kNamesBytes = SimEapArea::kNamesQuadlets * 4;

// Indexed by Section, so the order must match the enum; section_range() returns the placement at
// the index where the name matched.
constexpr std::array<std::string_view, SimEapArea::kSectionCount> kSectionNames = {
    "section_table", "capability",  "command",        "mixer",      "peak",
    "new_routing",   "new_streams", "current_config", "standalone", "application",
};

// Rounds up to the next section boundary: 18 becomes 32, while 0 and 16 stay as they are.
uint32_t align(uint32_t quadlet) {
    return (quadlet + kSectionAlign - 1) / kSectionAlign * kSectionAlign;
}

// Puts a separator after each name, the last one included. It stops at the first name that would
// take the text past 255 bytes, rather than skipping it, so the names kept still match the first
// channels. With 9-character names, 25 fit (250 bytes) and the 26th ends the list.
std::string names_text(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (text.size() + name.size() + 1 > kNamesBytes - 1) {
            break;
        }
        text += name;
        text += kNameSeparator;
    }
    return text;
}

// Reverses names_text(). The separator after the last name adds no empty name, and text without a
// final separator still yields its last name. Two separators in a row give an empty name, which
// keeps later names at their positions; empty text gives an empty list.
std::vector<std::string> split_names(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(kNameSeparator, start);
        if (end == std::string::npos) {
            names.push_back(text.substr(start));
            break;
        }
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

SimEapStreamEntry entry_of(const SimStreamEntry& entry, SimRateMode mode) {
    return {entry.audio.in(mode), entry.midi, entry.names, 0};
}

// Builds the routes of a mode for which the description gives none. A word holds one code in bits
// 8-15 and another in bits 0-7: the second transmit channel (c = 1) gives 0x41b1 and the second
// receive channel 0xb141. The channel counts are summed over all entries in this mode, then capped
// at kCodes.
std::vector<uint32_t> default_routes(const SimEapDescription& eap,
                                     const SimDeviceDescription& device, SimRateMode mode) {
    uint32_t tx = 0;
    for (const SimStreamEntry& entry : device.transmitters) {
        tx += entry.audio.in(mode);
    }
    uint32_t rx = 0;
    for (const SimStreamEntry& entry : device.receivers) {
        rx += entry.audio.in(mode);
    }
    constexpr uint32_t kCodes = SimEapMeters::kChannelCodes;
    std::vector<uint32_t> routes;
    for (uint32_t c = 0; c < std::min(tx, kCodes); ++c) {
        routes.push_back((0x40 + c) << 8 | (0xb0 + c));
    }
    for (uint32_t c = 0; c < std::min(rx, kCodes); ++c) {
        routes.push_back((0xb0 + c) << 8 | (0x40 + c));
    }
    for (uint32_t o = 0; o < std::min(eap.mixer_outputs, kCodes); ++o) {
        routes.push_back((0x20 + o) << 8 | o);
    }
    // Only ever shortens the list, so no zero words are added. The order of the loops decides what
    // goes first when there are too many routes: the mixer outputs, then the receive channels.
    routes.resize(std::min<size_t>(routes.size(), eap.most_routes));
    return routes;
}

SimEapStreams default_streams(const SimDeviceDescription& device, SimRateMode mode) {
    SimEapStreams streams;
    for (const SimStreamEntry& entry : device.transmitters) {
        streams.tx.push_back(entry_of(entry, mode));
    }
    for (const SimStreamEntry& entry : device.receivers) {
        streams.rx.push_back(entry_of(entry, mode));
    }
    // A mode's region holds so many entries; a device with more keeps the first ones.
    const size_t room = SimEapDescription::kMaxStreamEntries;
    // Transmitters are trimmed first and receivers get what is left. This order also keeps the
    // subtraction on the next line from wrapping below zero.
    streams.tx.resize(std::min(streams.tx.size(), room));
    streams.rx.resize(std::min(streams.rx.size(), room - streams.tx.size()));
    return streams;
}

} // namespace

// The order of the steps matters: lay_out() sizes the arrays that the others write into, and
// replan() reads the routes and coefficients written before it. A mode's given routes and given
// streams are chosen independently, so a description may set one and leave the other to the
// defaults.
SimEapArea::SimEapArea(const SimEapDescription& description, const SimDeviceDescription& device,
                       SimDeviceHost& host, SimRateMode mode,
                       std::function<void()> streams_replaced)
    : description_(description), host_(host), streams_replaced_(std::move(streams_replaced)),
      mode_(mode),
      meters_(description.most_routes, description.mixer_inputs, description.mixer_outputs) {
    lay_out();
    fill();
    for (uint32_t m = 0; m < kModes; ++m) {
        const SimEapMode& given = description_.modes[m];
        write_routes(m, given.routes ? *given.routes
                                     : default_routes(description_, device, SimRateMode(m)));
        write_streams(m, given.streams ? *given.streams : default_streams(device, SimRateMode(m)));
    }
    replan();
}

void SimEapArea::lay_out() {
    const SimEapDescription& d = description_;
    const uint32_t entries = d.most_tx + d.most_rx;
    // In the order of Section. The extra quadlets are the mixer's status, the route count before
    // the new routes, and the two stream counts before the new entries.
    const std::array<uint32_t, kSectionCount> sizes = {
        kTableQuadlets,
        d.caps_quadlets,
        1,
        1 + d.mixer_inputs * d.mixer_outputs,
        d.most_routes,
        1 + d.most_routes,
        2 + entries * kStreamEntryQuadlets,
        kModes * kModeQuadlets,
        uint32_t(d.standalone.size()),
        d.app_space_words,
    };
    uint32_t next = 0;
    for (size_t s = 0; s < kSectionCount; ++s) {
        // An empty section is placed at 0 and takes no room. With an 18-quadlet table the
        // capabilities start at 32; if they take 4 quadlets, the command follows at 48.
        sections_[s] = {sizes[s] == 0 ? 0 : next, sizes[s]};
        next = align(next + sizes[s]);
    }
    values_.assign(next, 0);
    // Quadlets not marked below stay unmapped, which is how the gaps come to answer address_error.
    kinds_.assign(next, Kind::unmapped);
    mark(Section::section_table, Kind::read_only);
    mark(Section::capability, Kind::read_only);
    mark(Section::command, Kind::command);
    mark(Section::mixer, Kind::writable);
    // Must come after the whole mixer section is marked writable, or that mark would overwrite it.
    kinds_[placed(Section::mixer).first] = Kind::read_only; // the status quadlet
    mark(Section::peak, Kind::peak);
    mark(Section::new_routing, Kind::writable);
    mark(Section::new_streams, Kind::writable);
    mark(Section::current_config, Kind::read_only);
    mark(Section::standalone, Kind::writable);
    mark(Section::application, Kind::writable);
}

void SimEapArea::mark(Section section, Kind kind) {
    const Placed& p = placed(section);
    std::fill_n(kinds_.begin() + p.first, p.size, kind);
}

void SimEapArea::fill() {
    const SimEapDescription& d = description_;
    // The table lists the sections after it; a device without application space has a
    // table of 16 quadlets (the last pair reads 0).
    for (size_t s = 1; s < kSectionCount; ++s) {
        // The table does not list itself, so section s has its pair at 2 * (s - 1): capabilities
        // at 0 and 1, application space at 16 and 17. Offsets and sizes are in quadlets here,
        // whereas section_range() gives bytes.
        values_[2 * (s - 1)] = sections_[s].size == 0 ? 0 : sections_[s].first;
        values_[2 * (s - 1) + 1] = sections_[s].size;
    }
    // Each quadlet packs several fields by shifting. With streams set and at most 2 transmitters
    // and 2 receivers, the third is 1 | 0x20 | 0x200 = 0x221.
    const std::array<uint32_t, 4> caps = {
        d.most_routes << 16 | d.router_kind,
        d.mixer_outputs << 24 | d.mixer_inputs << 16 | d.mixer_kind,
        (d.streams ? 1u : 0u) | d.most_tx << 4 | d.most_rx << 8,
        0,
    };
    const Placed& capability = placed(Section::capability);
    // The section may be described shorter or longer than four quadlets; a shorter one cuts the
    // list, and the rest of a longer one reads 0.
    for (uint32_t i = 0; i < std::min<uint32_t>(capability.size, 4); ++i) {
        values_[capability.first + i] = caps[i];
    }
    const Placed& mixer = placed(Section::mixer);
    values_[mixer.first] = d.mixer_status;
    for (size_t o = 0; o < d.coefficients.size(); ++o) {
        for (size_t i = 0; i < d.coefficients[o].size(); ++i) {
            // One row per output, after the status quadlet. With 18 inputs, output 2 and input 3
            // lie at 1 + 2 * 18 + 3 = 40 from the section's start. coefficient() uses the same
            // formula.
            values_[mixer.first + 1 + o * d.mixer_inputs + i] = d.coefficients[o][i];
        }
    }
    std::copy(d.standalone.begin(), d.standalone.end(),
              values_.begin() + placed(Section::standalone).first);
}

uint32_t SimEapArea::mode_base(SimRateMode mode) const {
    return placed(Section::current_config).first + uint32_t(mode) * kModeQuadlets;
}

// Clears the whole block before writing, so a shorter list leaves no words of a longer one behind
// its end. The caller must keep the list within most_routes.
void SimEapArea::write_routes(uint32_t mode, std::span<const uint32_t> routes) {
    const uint32_t base = mode_base(SimRateMode(mode));
    OLBIN_SIM_ASSERT(routes.size() <= description_.most_routes);
    std::fill_n(values_.begin() + base, 1 + description_.most_routes, 0);
    values_[base] = uint32_t(routes.size());
    std::copy(routes.begin(), routes.end(), values_.begin() + base + 1);
}

// Writes the two counts and then the entries without gaps, transmitters before receivers. The rest
// of the mode's region is cleared, so no old entry remains after the new ones.
void SimEapArea::write_streams(uint32_t mode, const SimEapStreams& streams) {
    const uint32_t base = mode_base(SimRateMode(mode)) + kStreamCountsQuadlet;
    OLBIN_SIM_ASSERT(streams.tx.size() + streams.rx.size() <= SimEapDescription::kMaxStreamEntries);
    std::fill(values_.begin() + base,
              values_.begin() + mode_base(SimRateMode(mode)) + kModeQuadlets, 0);
    values_[base] = uint32_t(streams.tx.size());
    values_[base + 1] = uint32_t(streams.rx.size());
    uint32_t at = base + 2;
    for (const auto* list : {&streams.tx, &streams.rx}) {
        for (const SimEapStreamEntry& entry : *list) {
            values_[at] = entry.audio;
            values_[at + 1] = entry.midi;
            const std::vector<uint32_t> names =
                text_to_quadlets(names_text(entry.names), kNamesBytes);
            std::copy(names.begin(), names.end(), values_.begin() + at + 2);
            values_[at + 2 + kNamesQuadlets] = entry.ac3_caps;
            // An entry is 2 quadlets of counts, 64 of names and 1 of AC3 capabilities, 67 in all.
            at += kStreamEntryQuadlets;
        }
    }
}

// Returns a copy, so later commands do not change it. The count is limited to most_routes to keep
// the range inside the block.
std::vector<uint32_t> SimEapArea::routes(SimRateMode mode) const {
    const uint32_t base = mode_base(mode);
    const uint32_t count = std::min(values_[base], description_.most_routes);
    return {values_.begin() + base + 1, values_.begin() + base + 1 + count};
}

SimEapStreams SimEapArea::streams(SimRateMode mode) const {
    const uint32_t base = mode_base(mode) + kStreamCountsQuadlet;
    SimEapStreams streams;
    const uint32_t room = SimEapDescription::kMaxStreamEntries;
    // The transmitter count is limited first, so the room left for receivers cannot go below zero
    // and the loop stays within kMaxStreamEntries.
    const uint32_t tx = std::min(values_[base], room);
    const uint32_t rx = std::min(values_[base + 1], room - tx);
    uint32_t at = base + 2;
    for (uint32_t i = 0; i < tx + rx; ++i, at += kStreamEntryQuadlets) {
        SimEapStreamEntry entry;
        entry.audio = values_[at];
        entry.midi = values_[at + 1];
        entry.names = split_names(
            quadlets_to_text(std::span<const uint32_t>(values_).subspan(at + 2, kNamesQuadlets)));
        entry.ac3_caps = values_[at + 2 + kNamesQuadlets];
        (i < tx ? streams.tx : streams.rx).push_back(std::move(entry));
    }
    return streams;
}

uint32_t SimEapArea::coefficient(uint32_t output, uint32_t input) const {
    OLBIN_SIM_ASSERT(output < description_.mixer_outputs && input < description_.mixer_inputs);
    return values_[placed(Section::mixer).first + 1 + output * description_.mixer_inputs + input];
}

// The command quadlet's own bit is the only busy state, so the host polling that quadlet sees
// exactly what write() tests.
bool SimEapArea::busy() const {
    return (values_[placed(Section::command).first] & kExecute) != 0;
}

bool SimEapArea::mapped(uint32_t offset) const {
    return offset / 4 < kinds_.size() && kinds_[offset / 4] != Kind::unmapped;
}

// Checks the whole range before it builds the answer, so a refused read takes no peak from the
// meters. One unmapped quadlet refuses the entire request.
SimReadResult SimEapArea::read(uint32_t offset, uint32_t length) {
    const uint32_t first = offset / 4;
    const uint32_t count = length / 4;
    for (uint32_t i = first; i < first + count; ++i) {
        if (i >= kinds_.size() || kinds_[i] == Kind::unmapped) {
            return {SimResponse::address_error, {}};
        }
    }
    std::vector<uint8_t> data(length);
    const uint32_t peak_first = placed(Section::peak).first;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t q = first + i;
        // Peak quadlets have no stored value in use: a level of 0x123 reads as 0x5123A5A5.
        const uint32_t value = kinds_[q] == Kind::peak
                                   ? kPeakFiller | meters_.take_peak(q - peak_first) << 16
                                   : values_[q];
        store_be32(&data[i * 4], value);
    }
    return {SimResponse::complete, std::move(data)};
}

// All or nothing: the first loop changes no state, and values are stored only once every quadlet
// has passed. The first quadlet that fails decides between address_error and type_error, and both
// come before the conflict check.
SimResponse SimEapArea::write(uint32_t offset, std::span<const uint8_t> bytes) {
    const uint32_t first = offset / 4;
    const uint32_t count = uint32_t(bytes.size() / 4);
    bool command = false;
    for (uint32_t i = first; i < first + count; ++i) {
        if (i >= kinds_.size() || kinds_[i] == Kind::unmapped) {
            return SimResponse::address_error;
        }
        if (kinds_[i] != Kind::writable && kinds_[i] != Kind::command) {
            return SimResponse::type_error;
        }
        command = command || kinds_[i] == Kind::command;
    }
    if (command && busy()) {
        return SimResponse::conflict_error;
    }
    const Placed& mixer = placed(Section::mixer);
    bool coefficients = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t q = first + i;
        const uint32_t value = load_be32(&bytes[i * 4]);
        coefficients = coefficients || (q > mixer.first && q < mixer.first + mixer.size);
        // The command section is one quadlet with a gap after it and nothing writable just before
        // it, so an accepted command write carries only that quadlet.
        if (kinds_[q] == Kind::command) {
            start_command(value);
        } else {
            values_[q] = value;
        }
    }
    // Counts accepted requests, not quadlets.
    ++writes_;
    // Only coefficients act at once. New routing and new streams wait in their sections until a
    // command applies them.
    if (coefficients) {
        replan();
    }
    return SimResponse::complete;
}

// The value is stored and logged even without the execute bit, but then it starts nothing and uses
// up none of the fault's count.
void SimEapArea::start_command(uint32_t value) {
    values_[placed(Section::command).first] = value;
    commands_.push_back(value);
    if ((value & kExecute) == 0) {
        return;
    }
    std::optional<SimDuration> busy = description_.command;
    // An unset count holds for every command. With a count of 2, two commands take the fault's
    // busy time and the third is back to the described one.
    if (fault_ && (!fault_->count || *fault_->count > 0)) {
        busy = fault_->busy ? std::optional<SimDuration>(*fault_->busy) : std::nullopt;
        if (fault_->count) {
            --*fault_->count;
        }
    }
    if (!busy) {
        return; // stays busy for ever
    }
    // The timer may fire after the area is gone, so the callback tests the weak pointer before it
    // touches `this`.
    host_.schedule(*busy, [alive = std::weak_ptr<char>(alive_), this] {
        if (!alive.expired()) {
            finish_command();
        }
    });
}

// Takes opcode and modes from the quadlet itself, which cannot have changed since the start
// because writes are refused while busy. For example, 0x80050001 has opcode 1 and mode bits 5, so
// it applies the routing to modes 0 and 2. An opcode not handled here just completes.
void SimEapArea::finish_command() {
    uint32_t& command = values_[placed(Section::command).first];
    const uint32_t opcode = command & 0xFFFF;
    const uint32_t modes = command >> kModeShift & 0x7;
    if (opcode == kOpApplyRouter || opcode == kOpApplyRouterAndStreams) {
        apply_routing(modes);
    }
    if (opcode == kOpApplyRouterAndStreams) {
        apply_streams(modes);
    }
    if (opcode == kOpStoreConfig) {
        ++stores_;
    }
    // Cleared last, so a host that sees the bit clear also finds the results in place. The
    // streams_replaced_ callback therefore still runs while busy() is true.
    command &= ~kExecute;
}

// A count above the limit leaves all modes as they were; the command still completes and the host
// gets no error.
void SimEapArea::apply_routing(uint32_t modes) {
    const Placed& routing = placed(Section::new_routing);
    const uint32_t count = values_[routing.first];
    if (count > description_.most_routes) {
        return;
    }
    const std::span<const uint32_t> routes(values_.data() + routing.first + 1, count);
    const std::vector<uint32_t> copy(routes.begin(), routes.end());
    for (uint32_t m = 0; m < kModes; ++m) {
        if ((modes & 1u << m) != 0) {
            write_routes(m, copy);
        }
    }
    replan();
}

void SimEapArea::apply_streams(uint32_t modes) {
    const Placed& block = placed(Section::new_streams);
    const uint32_t tx = values_[block.first];
    const uint32_t rx = values_[block.first + 1];
    if (tx > description_.most_tx || rx > description_.most_rx) {
        return;
    }
    // Covers only the part in use: one transmitter and one receiver make 2 + 2 * 67 = 136
    // quadlets.
    const uint32_t length = 2 + (tx + rx) * kStreamEntryQuadlets;
    bool current_changed = false;
    for (uint32_t m = 0; m < kModes; ++m) {
        if ((modes & 1u << m) == 0) {
            continue;
        }
        const uint32_t base = mode_base(SimRateMode(m)) + kStreamCountsQuadlet;
        // Has to be compared before the region is overwritten. The counts come first in the block,
        // so a configuration with fewer entries also differs, although the entries after its end
        // are not compared.
        const bool changed =
            !std::equal(values_.begin() + block.first, values_.begin() + block.first + length,
                        values_.begin() + base);
        std::fill(values_.begin() + base,
                  values_.begin() + mode_base(SimRateMode(m)) + kModeQuadlets, 0);
        std::copy_n(values_.begin() + block.first, length, values_.begin() + base);
        // Set even when the new configuration equals the old one; only the owner's callback
        // depends on a real change.
        replaced_[m] = true;
        current_changed = current_changed || (changed && SimRateMode(m) == mode_);
    }
    // Called after the loop, so the owner hears at most once per command and finds all flagged
    // modes already written.
    if (current_changed && streams_replaced_) {
        streams_replaced_();
    }
}

// The meters follow the current mode's routes, so a new mode needs a new plan. The owner's
// callback is not called here.
void SimEapArea::set_rate_mode(SimRateMode mode) {
    if (mode != mode_) {
        mode_ = mode;
        replan();
    }
}

// Takes effect from the next command on; one already running keeps its timer, or stays busy if it
// has none. An empty value removes the fault.
void SimEapArea::set_command_fault(std::optional<SimEapCommandFault> fault) {
    fault_ = fault;
}

// Hands the meters the current mode's routes without the count, and the coefficients without the
// status quadlet. Needed after a change of mode, routes or coefficients.
void SimEapArea::replan() {
    const Placed& mixer = placed(Section::mixer);
    const uint32_t base = mode_base(mode_);
    const uint32_t count = std::min(values_[base], description_.most_routes);
    meters_.set_plan(std::span<const uint32_t>(values_).subspan(base + 1, count),
                     std::span<const uint32_t>(values_).subspan(mixer.first + 1, mixer.size - 1));
}

// Positions are counted from the start of the register space, so the area's own offset is added. A
// known but empty section gives a range of size 0, an unknown name gives no range.
std::optional<SimByteRange> SimEapArea::section_range(std::string_view name) const {
    if (name == "eap") {
        return SimByteRange{kAreaOffset, uint32_t(values_.size() * 4)};
    }
    for (size_t s = 0; s < kSectionCount; ++s) {
        if (kSectionNames[s] == name) {
            return SimByteRange{kAreaOffset + sections_[s].first * 4, sections_[s].size * 4};
        }
    }
    return std::nullopt;
}

} // namespace olbin::sim
