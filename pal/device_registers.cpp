// The device object's direct register access: the transfers, the register sections read at open
// and by fetch_rx / fetch_tx, the nickname register, the input status and the model names.
#include "pal/bus_impl.h"
#include "pal/device.h"
#include "pal/qlm_trace.h"
#include "pal/fwlib.h"
#include "pal/utilities.h"
#include "shared/selectors.h"
#include "shared/vorl_register_map.h"

#include <cstring>
#include <vector>

namespace pelm::vorl {

namespace {

using namespace vorl_regs;

// SECTION_TABLE.global_offset: the panel takes its low 30 bits.
constexpr uint32_t kGlobalOffsetMask = 0x3FFFFFFF;
// A global section of this many quadlets or more has clock_sync_caps and clock_source_names.
constexpr uint32_t kGlobalWithNamesQuadlets = 26;
constexpr uint32_t kClockNameCount = 13;
// clock_sync_caps and the 256 name bytes, read in one transfer.
constexpr uint32_t kClockCapsAndNamesQuadlets = 1 + kClockSourceNamesBytes / 4;
static_assert(kClockCapsAndNamesQuadlets == 65);
// A stream entry is read up to this many quadlets: its header and the short names area.
constexpr uint32_t kEntryReadQuadlets = 70;
constexpr uint32_t kEntryNamesFirstByte = kShortNamesQuadlet * 4;
static_assert(kEntryNamesFirstByte + kShortNamesBytes == 272);

// The match uses the low ten bits of the key; `model_name` masks off the rest.
struct model_row {
    uint64_t key;
    const char* text;
};
constexpr model_row model_table[] = {
    {1, "Olbin Engineering Ltd. Model A"},  {2, "Olbin Engineering Ltd. Model B"},
    {3, "Olbin Engineering Ltd. Model C"},  {4, "Olbin Engineering Ltd. Model D"},
    {5, "Olbin Engineering Ltd. Model E"},  {6, "Olbin Engineering Ltd. Model F"},
    {7, "Olbin Engineering Ltd. Model G"},  {8, "Olbin Engineering Ltd. Model H"},
    {9, "Olbin Engineering Ltd. Model J"},  {10, "Olbin Engineering Ltd. Model K"},
    {11, "Olbin Engineering Ltd. Model L"},
};

// Up to `count` names from a backslash-separated text (`bytes` of `size`, cut at its last byte):
// each name runs to the next backslash; without one it is the rest, and the scan starts again
// at the beginning.
std::vector<std::string> split_names(const char* bytes, size_t size, size_t count) {
    std::string text(bytes, size);
    text.back() = '\0';
    // Drops everything from the first NUL on, so padding after the text never ends up in a name.
    text.resize(strnlen(text.data(), size));
    std::vector<std::string> names;
    size_t pos = 0;
    while (names.size() < count) {
        const size_t separator = text.find('\\', pos);
        if (separator == std::string::npos) {
            names.push_back(text.substr(pos));
            // Restarting at 0 keeps the loop going until `count` is reached, even when the text
            // holds too few names.
            pos = 0;
        } else {
            names.push_back(text.substr(pos, separator - pos));
            pos = separator + 1;
        }
    }
    return names;
}

} // namespace

// Fills `data` with `nData32` quadlets in host order; `addr` is a byte offset, the count is in
// quadlets. `open` and `fetch_streams` call this with the guard already held, so the guard has to
// be re-entrant.
void device::ohci_read(uint32_t addr, uint32_t* data, uint32_t nData32) const {
    base_guard guard(this);
    trace_std(0x10200, 0x7D22B6, uintptr_t(this), addr, uint64_t(nData32) * 4, 0);
    if (!m_fw_device)
        PELM_THROW(xptn_internal, "m_fw_device");
    {
        fwlib lib(*m_fw_device);
        lib.read(addr, data, nData32 * 4);
    }
    // The quadlets arrive in the device's byte order and are swapped in place, so callers must not
    // swap again.
    swap_quadlets(data, int(nData32));
}

void device::ohci_write(uint32_t addr, const uint32_t* data, uint32_t nData32) const {
    base_guard guard(this);
    // At most 0x1000 quadlets, 16384 bytes, go out in one call; a larger count throws before
    // anything is copied or sent.
    if (nData32 > 0x1000)
        PELM_THROW(xptn_internal, "nData32>0x1000");
    trace_std(0x10200, 0x7D22E3, uintptr_t(this), addr, uint64_t(nData32) * 4, 0);
    if (!m_fw_device)
        PELM_THROW(xptn_internal, "m_fw_device");
    // The swap goes into a copy because the caller's buffer is const and has to keep its host
    // order.
    std::vector<uint32_t> swapped(nData32);
    swap_copy_quadlets(swapped.data(), data, int(nData32));
    fwlib lib(*m_fw_device);
    lib.write(addr, swapped.data(), nData32 * 4);
}

void device::open(bus_impl* bus, const DEVICE_INFO* info) {
    // Must come before the first `ohci_read`, which throws while `m_fw_device` is empty.
    m_fw_device = current_fw_library().device_interface(info->guid64);
    base_guard guard(this);
    m_bus = bus;
    m_cache[0].info = *info;
    ohci_read(0, m_sections, 6);
    // The table gives offsets in quadlets while `ohci_read` takes bytes, hence the factor 4. With
    // the mask, 0x4000000A becomes 0x0A and then byte offset 0x28, and the product cannot overflow
    // 32 bits. The section sizes stay in quadlets.
    m_sections[kGlobalOffset] = (m_sections[kGlobalOffset] & kGlobalOffsetMask) * 4;
    m_sections[kTxOffset] *= 4;
    m_sections[kRxOffset] *= 4;
    // Cleared before the size test, so that reopening on a device with a short global section
    // leaves no names or caps from the previous one.
    m_clock_names.clear();
    m_clock_caps = 0;
    if (m_sections[kGlobalSize] >= kGlobalWithNamesQuadlets) {
        uint32_t caps_and_names[kClockCapsAndNamesQuadlets];
        ohci_read(m_sections[kGlobalOffset] + kClockSyncCapsOffset, caps_and_names,
                  kClockCapsAndNamesQuadlets);
        m_clock_caps = caps_and_names[0];
        for (std::string& name : split_names(reinterpret_cast<const char*>(&caps_and_names[1]),
                                             kClockSourceNamesBytes, kClockNameCount))
            m_clock_names.push_back(std::move(name));
    }
    read_app_info();
}

void device::fetch_rx() { fetch_streams(true); }

void device::fetch_tx() { fetch_streams(false); }

void device::fetch_streams(bool rx) {
    base_guard guard(this);
    // Already a byte offset, converted by `open`, which therefore has to run first.
    const uint32_t section = m_sections[rx ? kRxOffset : kTxOffset];
    uint32_t frame[2];
    // Two quadlets precede the entries: the number of streams and the size of one entry in
    // quadlets.
    ohci_read(section, frame, 2);
    const uint32_t isoc_channels = frame[0];
    const uint32_t entry_size = frame[1];
    // The count is checked before the old lists are cleared, so a count over the limit throws with
    // the previous channels still in place. It also bounds the index into `counts`.
    if (rx && isoc_channels > kPELM_VORL_RX)
        PELM_THROW(xptn_internal, "rx.isoc_channels > kPELM_VORL_RX");
    if (!rx && isoc_channels > kPELM_VORL_TX)
        PELM_THROW(xptn_internal, "tx.isoc_channels > kPELM_VORL_TX");
    std::deque<channel>& channels = rx ? m_rx_channels : m_tx_channels;
    stream_counts* counts = rx ? m_rx_counts : m_tx_counts;
    uint32_t& midi_total = rx ? m_rx_midi : m_tx_midi;
    channels.clear();
    midi_total = 0;
    const uint32_t audio_quadlet = rx ? kRxAudio : kTxAudio;
    const uint32_t midi_quadlet = rx ? kRxMidi : kTxMidi;
    for (uint32_t isoc = 0; isoc < isoc_channels; ++isoc) {
        // Zeroed first: an entry shorter than 70 quadlets leaves the rest empty, not stale.
        uint32_t entry[kEntryReadQuadlets] = {};
        // The step between entries is the device's own entry size, even when it exceeds the 70
        // quadlets read. With an entry size of 80, stream 2 starts 640 bytes after the first
        // entry.
        ohci_read(section + kFirstEntryOffset + isoc * entry_size * 4, entry,
                  std::min(entry_size, kEntryReadQuadlets));
        const uint32_t audio = entry[audio_quadlet];
        if (rx && audio > kPELM_VORL_MAX_CHANNELS_PER_STREAM)
            PELM_THROW(xptn_internal,
                       "rx.isoc[isoc].rx.sequences.audio > kPELM_VORL_MAX_CHANNELS_PER_STREAM");
        if (!rx && audio > kPELM_VORL_MAX_CHANNELS_PER_STREAM)
            PELM_THROW(xptn_internal,
                       "tx.isoc[isoc].tx.sequences.audio > kPELM_VORL_MAX_CHANNELS_PER_STREAM");
        // A stream without audio adds no channels but still gets its row in `counts`, so the rows
        // stay indexed by stream number.
        if (audio > 0) {
            const char* names = reinterpret_cast<const char*>(entry) + kEntryNamesFirstByte;
            // One channel is added per audio sequence, since `split_names` returns exactly `audio`
            // names. Each channel also keeps the entry's first quadlet and its stream number.
            for (std::string& name : split_names(names, kShortNamesBytes, audio))
                channels.push_back({std::move(name), entry[0], isoc});
        }
        counts[isoc] = {audio, entry[midi_quadlet]};
        midi_total += entry[midi_quadlet];
    }
    (rx ? m_rx_count : m_tx_count) = isoc_channels;
}

void device::nickname(const std::string name) {
    // An unchanged name causes neither a driver call nor a register write.
    if (name == nickname_text())
        return;
    if (m_cache[0].info.idx >= kPELM_VORL_DEVICES)
        PELM_THROW(xptn_internal, "m_cache[0].info.idx >= kPELM_VORL_DEVICES");
    ioctl::DEVICE_NICKNAME in{};
    ioctl::DEVICE_NICKNAME out{};
    in.idx = m_cache[0].info.idx;
    // `copy` adds no terminator and cuts the name at `kNicknameChars`; the zeroed struct supplies
    // the bytes after a shorter name.
    name.copy(in.nickname, kNicknameChars);
    m_bus->ioctl(ioctl::kIoctlDeviceNicknameSet, &in, sizeof in, &out, sizeof out);
    // Cleared first, otherwise the tail of a longer old name would remain behind a shorter new
    // one.
    std::memset(m_cache[0].info.nickname, 0, kNicknameBytes);
    name.copy(m_cache[0].info.nickname, kNicknameChars);
    uint32_t quadlets[kNicknameBytes / 4];
    std::memcpy(quadlets, m_cache[0].info.nickname, kNicknameBytes);
    // The whole fixed-size field is written, zeros included, so the device keeps no old characters
    // either. `ohci_write` does the byte swap.
    ohci_write(m_sections[kGlobalOffset] + kNicknameOffset, quadlets, kNicknameBytes / 4);
}

// Product 3 returns the row with key 3. An id above 0x3FF cannot match a masked key and gets the
// fallback text, as does 0.
std::string device::model_name(uint32_t product_id) {
    for (const model_row& row : model_table) {
        if ((row.key & 0x3FF) == product_id)
            return row.text;
    }
    return "n/a.";
}

uint32_t device::input_status() {
    base_guard guard(this);
    uint32_t status = 0;
    ohci_read(m_sections[kGlobalOffset] + kInputStatusOffset, &status, 1);
    // Merges the register with the bits held in the cache and reports the upper half only. A
    // register value of 0x00010002 and a cached 0x00040008 give 0x00050000.
    const uint32_t result = (status | m_cache[0].clock.input_status) & 0xFFFF0000;
    // The cached upper bits are dropped once reported, so the next call does not return them
    // again; the lower half is kept.
    m_cache[0].clock.input_status &= 0xFFFF;
    return result;
}

} // namespace pelm::vorl
