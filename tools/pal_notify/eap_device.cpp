/*
 * Mirrors the extension sections of a device in caches and writes routers, stream configurations,
 * mixer values and stored words back to it. open() and a later fetch() lead to probe(), which
 * loads the section table and the capabilities, then the configurations and the mixer; these
 * values bound the later transfers. The setters do nothing without m_supported and skip values the
 * cache already holds. New routers and streams are first written to sections of their own and then
 * applied by a command, which executeOpcode() sends once the previous one has finished. If writing
 * the data fails, the cache keeps or regains its earlier values.
 */
#include "tools/pal_notify/eap_device.h"

#include "pal/base_lock.h"
#include "pal/exceptions.h"
#include "pal/utilities.h"
#include "shared/vorl_enums.h"

#include <algorithm>
#include <cstring>

namespace pelm::vorl {

namespace {

// The section table: nine {offset, size} pairs, or eight when the application-space offset
// (quadlet 16, byte 0x40) reads 0.
constexpr uint32_t kTableQuadlets = 18;
constexpr uint32_t kShortTableQuadlets = 16;
// A byte offset, as ohci_read takes it: quadlet 16 times 4 bytes is 0x40.
constexpr uint32_t kApplicationOffsetQuadlet = 0x40;
// Drops the top two bits of a size before it is compared, so 0xC0000000 counts as 0 rather than as
// a huge section.
constexpr uint32_t kSectionSizeMask = 0x3FFFFFFF;
constexpr uint32_t kCapsQuadlets = 4;
// Current configuration: per rate mode 0x2000 bytes, the stream counts at + 0x1000, the
// entries at + 0x1008.
constexpr uint32_t kModeBytes = 0x2000;
constexpr uint32_t kStreamCountsOffset = 0x1000;
// Directly behind the two counts, tx and rx, which take 8 bytes. For mode 2 the entries start at 2
// * 0x2000 + 0x1008 = 0x5008.
constexpr uint32_t kStreamEntriesOffset = 0x1008;
constexpr uint32_t kEntryQuadlets = sizeof(EAP_STREAM_ENTRY) / 4;
constexpr uint32_t kModeFlags = EAP_MODE_LOW | EAP_MODE_MID | EAP_MODE_HIGH;
// A peak sits in bits 16 to 27 of its quadlet: 0x7ABC1234 shifted right by 16 is 0x7ABC, and the
// mask leaves 0xABC.
constexpr uint32_t kPeakShift = 16;
constexpr uint32_t kPeakMask = 0xFFF;

// Mode 0 gives EAP_MODE_LOW, and modes 1 and 2 the next two bits, so the mid and high flags have
// to follow the low one in that order.
constexpr uint32_t mode_flag(uint32_t mode) {
    return EAP_MODE_LOW << mode;
}

uint32_t* quadlets(void* record) {
    return static_cast<uint32_t*>(record);
}

// Route count a router block can hold.
uint32_t held_routes(const EAP_ROUTER_BLOCK& block) {
    // The count may come straight from the device, so it is clamped before it is used as a length
    // for the routes array.
    return std::min(block.count, kEAP_MAX_ROUTES);
}

// Compares just the routes in use; leftovers behind the count do not make two routers differ.
bool same_router(const EAP_ROUTER_BLOCK& a, const EAP_ROUTER_BLOCK& b) {
    return a.count == b.count && std::equal(a.routes, a.routes + held_routes(a), b.routes);
}

} // namespace

// Returning 0 for an oversized section makes readConfigurations skip the allocation, which in turn
// makes setApplicationWord refuse.
uint32_t eap_device::app_space_words() const {
    // An application space larger than any device has would only be an allocation to fear.
    const uint32_t size = eap_sections[kApplication].size;
    return size > kEAP_MAX_APP_SPACE_WORDS ? 0 : size;
}

uint32_t eap_device::standalone_words() const {
    return std::min(eap_sections[kStandalone].size, kEAP_STANDALONE_WORDS);
}

// The flags are cleared before probing, so that a reopened object probes afresh. An extension
// found here is not announced through update(); that is kept for one found in fetch().
void eap_device::open(bus_impl* bus, const DEVICE_INFO* info) {
    device::open(bus, info);
    m_eap_probed = false;
    m_eap_arrived = false;
    probe();
}

// Catches a device whose EAP flag was not yet set when open() probed. It probes once: m_eap_probed
// then blocks further attempts until the next open(), even if the reads failed. The result is left
// in m_eap_arrived for update() to pick up.
void eap_device::fetch(const DEVICE_INFO& info, uint32_t bits) {
    device::fetch(info, bits);
    base_guard guard(this);
    if (m_eap_probed || (info.device_flags & DEVICE_FLAG_EAP) == 0) {
        return;
    }
    probe();
    m_eap_arrived = m_supported;
}

// Clears m_eap_arrived before calling eap_changed(), so one arrival is announced once.
bool eap_device::update() {
    bool changed = device::update();
    base_guard guard(this);
    if (m_eap_arrived) {
        m_eap_arrived = false;
        eap_changed();
        changed = true;
    }
    return changed;
}

// Takes the flag from m_cache[0].info. Without it the function returns before m_eap_probed is set,
// which leaves fetch() free to try again. A failed read of the table or the capabilities switches
// the support off; failures in the two read functions at the end do not.
void eap_device::probe() {
    m_app_space.reset();
    m_supported = (m_cache[0].info.device_flags & DEVICE_FLAG_EAP) != 0;
    if (!m_supported) {
        return;
    }
    m_eap_probed = true;
    try {
        uint32_t application_offset = 0;
        ohci_read(kEAP_BASE + kApplicationOffsetQuadlet, &application_offset, 1);
        uint32_t table[kTableQuadlets] = {};
        // After the short read, quadlets 16 and 17 keep the 0 from the initialiser, so the ninth
        // section gets size 0.
        ohci_read(kEAP_BASE, table, application_offset != 0 ? kTableQuadlets : kShortTableQuadlets);
        for (uint32_t s = 0; s < kSectionCount; ++s) {
            // The table gives offsets in quadlets. They are turned into bytes here, 0x13 becoming
            // 0x4C, while sizes stay in quadlets, as the transfer functions count them.
            eap_sections[s] = {table[2 * s] * 4, table[2 * s + 1]};
        }
        // Without it the capabilities stay zero and nothing more is read.
        if ((eap_sections[kCapability].size & kSectionSizeMask) < kCapsQuadlets) {
            return;
        }
        ohci_read(address(kCapability), quadlets(&m_eap_caps), kCapsQuadlets);
    } catch (const pelm::exception::base&) {
        m_supported = false;
        return;
    }
    // These come last because their lengths depend on the capabilities and the section sizes just
    // read.
    readConfigurations();
    readMixer();
}

void eap_device::readConfigurations() {
    try {
        const uint32_t routes = std::min(most_routes(), kEAP_MAX_ROUTES);
        for (uint32_t m = 0; m < kEAP_MODES; ++m) {
            const uint32_t base = address(kCurrentConfig) + m * kModeBytes;
            mode_record& mode = m_modes[m];
            // Reads the count and the routes behind it in one transfer, which needs routes to
            // follow count without a gap. The length is the capacity, not the count, since the
            // count is not known yet.
            ohci_read(base, &mode.router.count, routes + 1);
            ohci_read(base + kStreamCountsOffset, &mode.streams.tx, 2);
            // The entries array could not hold such counts. This ends the whole function, so later
            // modes, the standalone words and the application space stay unread as well.
            if (mode.streams.tx > kEAP_MAX_TX || mode.streams.rx > kEAP_MAX_RX) {
                return;
            }
            const uint32_t entries = mode.streams.tx + mode.streams.rx;
            if (entries > 0) {
                ohci_read(base + kStreamEntriesOffset, quadlets(mode.streams.entries),
                          entries * kEntryQuadlets);
            }
        }
        if (standalone_words() > 0) {
            ohci_read(address(kStandalone), m_standalone, standalone_words());
        }
        if (app_space_words() > 0) {
            m_app_space = std::make_unique<uint32_t[]>(app_space_words());
            ohci_read(address(kApplication), m_app_space.get(), app_space_words());
        }
    } catch (const pelm::exception::base&) {
        // The caches keep what was read so far.
    }
}

// The section holds a status quadlet and then the coefficients, one run of inputs for each output.
// With 18 inputs, output 2 starts at index 36, which is byte 4 + 144 = 148 of the section.
void eap_device::readMixer() {
    try {
        const uint32_t inputs = mixer_inputs();
        const uint32_t outputs = mixer_outputs();
        if (inputs * outputs > kEAP_MAX_COEFFICIENTS) {
            return;
        }
        for (uint32_t o = 0; o < outputs && inputs > 0; ++o) {
            ohci_read(address(kMixer) + 4 + o * inputs * 4, &m_coefficients[o * inputs], inputs);
        }
        ohci_read(address(kMixer), &m_mixer_status, 1);
    } catch (const pelm::exception::base&) {
        // The cache keeps what was read so far.
    }
}

// Polls until the device clears the execute bit. Returns false once more than kEAP_CMD_TIMEOUT has
// passed, and leaves it to the caller to throw.
bool eap_device::wait_command_idle() const {
    // The wait starts from a busy command, so its first read happens at once.
    uint32_t command = EAP_OP_EXECUTE;
    const uint32_t start = time_ms();
    while ((command & EAP_OP_EXECUTE) != 0) {
        if (time_ms() - start > kEAP_CMD_TIMEOUT) {
            return false;
        }
        try {
            ohci_read(address(kCommand), &command, 1);
        } catch (const pelm::exception::base&) {
            // A lost read is one poll less; the time-out still ends the wait.
        }
    }
    return true;
}

// Waits for the previous command first, so that a running one is not overwritten. With wait set it
// returns after this command has finished as well; a time-out in either wait throws.
void eap_device::executeOpcode(unsigned int opcode, bool wait) {
    if (!m_supported) {
        return;
    }
    if (!wait_command_idle()) {
        PELM_THROW(xptn_eap_timeout, "(nTime-nStartTime) > kEAP_CMD_TIMEOUT");
    }
    const uint32_t command = opcode | EAP_OP_EXECUTE;
    try {
        ohci_write(address(kCommand), &command, 1);
    } catch (const pelm::exception::base&) {
        // A lost command shows as a device that does not do it; the wait below still ends.
    }
    if (wait && !wait_command_idle()) {
        PELM_THROW(xptn_eap_timeout, "(nTime-nStartTime) > kEAP_CMD_TIMEOUT");
    }
}

void eap_device::storeToFlash(bool wait) {
    if (m_supported) {
        executeOpcode(EAP_OP_STORE_CONFIG, wait);
    }
}

// Writes count values for consecutive inputs of one output. The cache is changed before the
// transfer because the transfer is sent from it, and it is put back if that fails.
void eap_device::writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                            uint32_t count) {
    if (!m_supported) {
        return;
    }
    const uint32_t inputs = mixer_inputs();
    // Dimensions beyond the cache are refused as readMixer refuses them.
    if (inputs * mixer_outputs() > kEAP_MAX_COEFFICIENTS || output >= mixer_outputs() ||
        input >= inputs || uint64_t(input) + count > inputs) {
        return;
    }
    // With 18 inputs, input 3 of output 2 is index 3 + 36 = 39, sent to byte 4 + 156 = 160 of the
    // section. The sum in the check above is 64 bits wide so that a huge count cannot wrap around
    // and pass.
    uint32_t* cached = &m_coefficients[input + output * inputs];
    if (std::equal(values, values + count, cached)) {
        return;
    }
    // Large enough for a whole run: count is at most inputs, and inputs times at least one output
    // is within kEAP_MAX_COEFFICIENTS.
    uint32_t previous[kEAP_MAX_COEFFICIENTS];
    std::copy(cached, cached + count, previous);
    std::copy(values, values + count, cached);
    try {
        ohci_write(address(kMixer) + 4 + uint32_t(cached - m_coefficients) * 4, cached, count);
    } catch (const pelm::exception::base&) {
        // Not written: the cache says so, so the same values go out next time.
        std::copy(previous, previous + count, cached);
    }
}

void eap_device::writeMixerCoefficient(uint32_t input, uint32_t output, uint32_t value) {
    writeMixer(input, output, &value, 1);
}

// A refused request leaves out untouched. The raw quadlets are read into the caller's array and
// reduced to the peak values in place.
void eap_device::readPeaks(uint32_t start, int* out, uint32_t count) {
    if (!m_supported || count == 0 || uint64_t(start) + count > most_routes()) {
        return;
    }
    try {
        ohci_read(address(kPeak) + start * 4, reinterpret_cast<uint32_t*>(out), count);
    } catch (const pelm::exception::base&) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = int(uint32_t(out[i]) >> kPeakShift & kPeakMask);
    }
}

uint32_t eap_device::readMixerStatus() {
    if (!m_supported) {
        return 0;
    }
    try {
        ohci_read(address(kMixer), &m_mixer_status, 1);
    } catch (const pelm::exception::base&) {
        // The last status read stands.
    }
    return m_mixer_status;
}

// modes is a set of mode flags and may carry further bits, which go into the command unchanged.
// Modes that already have this router are taken out, and with none left nothing is sent.
void eap_device::writeRouter(const uint32_t* block, uint32_t modes) {
    if (!m_supported) {
        return;
    }
    const auto* router = reinterpret_cast<const EAP_ROUTER_BLOCK*>(block);
    if (router->count > most_routes() || router->count > kEAP_MAX_ROUTES) {
        return;
    }
    // Copies the whole structure whatever the count says, so block has to point to a complete
    // EAP_ROUTER_BLOCK.
    std::memcpy(&m_router_staging, router, sizeof m_router_staging);
    const uint32_t length = m_router_staging.count + 1;
    for (uint32_t m = 0; m < kEAP_MODES; ++m) {
        // The comparison starts with the count itself, so blocks of different length differ at the
        // first quadlet and their routes are not looked at.
        if ((modes & mode_flag(m)) != 0 &&
            std::equal(&m_router_staging.count, &m_router_staging.count + length,
                       &m_modes[m].router.count)) {
            modes &= ~mode_flag(m);
        }
    }
    if ((modes & kModeFlags) == 0) {
        return;
    }
    try {
        ohci_write(address(kNewRouting), &m_router_staging.count, length);
        // The router must be in the new-routing section before this command applies it. The caches
        // follow only after the wait, so an exception on the way leaves them as they were.
        executeOpcode(modes | EAP_OP_APPLY_ROUTER, true);
        for (uint32_t m = 0; m < kEAP_MODES; ++m) {
            if ((modes & mode_flag(m)) != 0) {
                std::memcpy(&m_modes[m].router, &m_router_staging, length * 4);
            }
        }
    } catch (const pelm::exception::base&) {
        // The caches keep the routers the device had.
    }
}

void eap_device::writeStreamConfig(const uint32_t* block, uint32_t modes) {
    if (!m_supported) {
        return;
    }
    const auto* streams = reinterpret_cast<const EAP_STREAM_BLOCK*>(block);
    // Blocks the caps allow but the caches cannot hold are refused as well.
    if (streams->tx > most_tx() || streams->rx > most_rx() || streams->tx > kEAP_MAX_TX ||
        streams->rx > kEAP_MAX_RX) {
        return;
    }
    // The entries in use plus 8 bytes for the tx and rx counts; a block with 2 tx and 1 rx covers
    // 3 entries and 8 bytes.
    const uint32_t bytes = (streams->tx + streams->rx) * sizeof(EAP_STREAM_ENTRY) + 8;
    for (uint32_t m = 0; m < kEAP_MODES; ++m) {
        if ((modes & mode_flag(m)) != 0 && std::memcmp(&m_modes[m].streams, block, bytes) == 0) {
            modes &= ~mode_flag(m);
        }
    }
    if ((modes & kModeFlags) == 0) {
        return;
    }
    // The command also takes over the new-routing section: each mode gets its own router
    // there, so its routing stays as it was.
    bool routers_agree = true;
    // At least one mode flag is left at this point, so the loop sets first to the lowest such
    // mode, whose router the others are compared with.
    int first = -1;
    for (uint32_t m = 0; m < kEAP_MODES; ++m) {
        if ((modes & mode_flag(m)) == 0) {
            continue;
        }
        if (first < 0) {
            first = int(m);
        } else if (!same_router(m_modes[m].router, m_modes[first].router)) {
            routers_agree = false;
        }
    }
    if (routers_agree) {
        send_streams(m_modes[first].router, block, bytes, modes);
        return;
    }
    // The routers differ, so a shared command would give modes the wrong one. Each remaining mode
    // gets its own command, with the bits outside the mode flags kept.
    for (uint32_t m = 0; m < kEAP_MODES; ++m) {
        if ((modes & mode_flag(m)) != 0) {
            send_streams(m_modes[m].router, block, bytes, (modes & ~kModeFlags) | mode_flag(m));
        }
    }
}

// Sends one command for the modes given. Router and streams must both be in place before it, since
// the command applies the two together.
void eap_device::send_streams(const EAP_ROUTER_BLOCK& router, const uint32_t* block, uint32_t bytes,
                              uint32_t modes) {
    // Clamps the count along with the copy, so the length written below cannot run past the
    // staging block.
    m_router_staging.count = held_routes(router);
    std::copy(router.routes, router.routes + m_router_staging.count, m_router_staging.routes);
    try {
        ohci_write(address(kNewRouting), &m_router_staging.count, m_router_staging.count + 1);
        ohci_write(address(kNewStreams), block, bytes / 4);
        executeOpcode(modes | EAP_OP_APPLY_ROUTER_AND_STREAMS, true);
        for (uint32_t m = 0; m < kEAP_MODES; ++m) {
            if ((modes & mode_flag(m)) != 0) {
                std::memcpy(&m_modes[m].streams, block, bytes);
            }
        }
    } catch (const pelm::exception::base&) {
        // The caches keep the configurations the device had.
    }
}

// Changes one word but sends the whole section, then has the configuration stored. A failed write
// restores the old word and skips the store; a failed store keeps the new one. k must be a valid
// index, as it is not checked here; the five wrappers below pass 0 to 4.
void eap_device::setStandaloneWord(uint32_t k, uint32_t value) {
    if (!m_supported || m_standalone[k] == value) {
        return;
    }
    const uint32_t previous = m_standalone[k];
    m_standalone[k] = value;
    try {
        if (standalone_words() > 0) {
            ohci_write(address(kStandalone), m_standalone, standalone_words());
        }
    } catch (const pelm::exception::base&) {
        m_standalone[k] = previous;
        return;
    }
    try {
        storeToFlash(true);
    } catch (const pelm::exception::base&) {
        // The word is on the device; only its store is in doubt.
    }
}

void eap_device::setStandaloneWord0(uint32_t value) {
    setStandaloneWord(0, value);
}
void eap_device::setStandaloneWord1(uint32_t value) {
    setStandaloneWord(1, value);
}
void eap_device::setStandaloneWord2(uint32_t value) {
    setStandaloneWord(2, value);
}
void eap_device::setStandaloneWord3(uint32_t value) {
    setStandaloneWord(3, value);
}
void eap_device::setStandaloneWord4(uint32_t value) {
    setStandaloneWord(4, value);
}

// Works like setStandaloneWord, but the index comes from the caller and is checked against the
// section size. A null m_app_space means that the space was absent, too large or not reached while
// probing.
void eap_device::setApplicationWord(uint32_t index, uint32_t value) {
    if (!m_supported || m_app_space == nullptr || index >= app_space_words() ||
        m_app_space[index] == value) {
        return;
    }
    const uint32_t previous = m_app_space[index];
    m_app_space[index] = value;
    try {
        ohci_write(address(kApplication), m_app_space.get(), app_space_words());
    } catch (const pelm::exception::base&) {
        m_app_space[index] = previous;
        return;
    }
    try {
        storeToFlash(true);
    } catch (const pelm::exception::base&) {
        // The word is on the device; only its store is in doubt.
    }
}

} // namespace pelm::vorl
