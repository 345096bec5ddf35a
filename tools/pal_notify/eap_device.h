// The EAP device: a device whose EAP register area (byte 0x200000 of its register space) the
// model reads and writes: capabilities, mixer coefficients and status, peak meters, and the
// router and stream configuration of each rate mode, replaced through a command handshake.
// Every device of the control panel is one (event_device derives from it); the EAP operations
// do nothing while the device has no EAP area (m_supported false).
//
// Caches: open reads the section table, the capabilities, each rate mode's current router and
// stream configuration, the stand-alone words, the application space and the coefficients. The
// write operations compare with the caches and send nothing when nothing would change; a
// coefficient, stand-alone or application write that fails leaves the cache as it was, so the
// value is sent again next time. Routes and stream blocks follow every successful command.
// What a device declares beyond the caches is not taken: at most 256 routes, 16 stand-alone
// words, 288 coefficients, 2 transmitters and 4 receivers; an application space over 4096
// words counts as empty.
//
// Failures: executeOpcode and storeToFlash raise xptn_eap_timeout when a command stays busy
// over kEAP_CMD_TIMEOUT; every other operation drops the model's exceptions (its callers cannot
// act on them).
//
// Threads: the caller's (the mixer runs on the message thread). Each register transfer takes
// base_lock for its own duration; the caches are not locked. A command wait polls the device
// without sleeping for at most kEAP_CMD_TIMEOUT, twice.
#pragma once

#include "pal/device.h"

#include <cstdint>
#include <memory>

namespace pelm::vorl {

inline constexpr uint32_t kEAP_BASE = 0x200000;
inline constexpr uint32_t EAP_OP_APPLY_ROUTER = 1;
inline constexpr uint32_t EAP_OP_APPLY_ROUTER_AND_STREAMS = 3;
inline constexpr uint32_t EAP_OP_STORE_CONFIG = 5;
inline constexpr uint32_t EAP_MODE_LOW = 0x10000;
inline constexpr uint32_t EAP_MODE_MID = 0x20000;
inline constexpr uint32_t EAP_MODE_HIGH = 0x40000;
inline constexpr uint32_t EAP_OP_EXECUTE = 0x80000000;
inline constexpr uint32_t kEAP_CMD_TIMEOUT = 400; // ms

inline constexpr uint32_t kEAP_MODES = 3;
inline constexpr uint32_t kEAP_MAX_ROUTES = 256;
inline constexpr uint32_t kEAP_MAX_TX = 2;
inline constexpr uint32_t kEAP_MAX_RX = 4;
inline constexpr uint32_t kEAP_MAX_COEFFICIENTS = 288;
inline constexpr uint32_t kEAP_STANDALONE_WORDS = 16;
inline constexpr uint32_t kEAP_MAX_APP_SPACE_WORDS = 4096;

// The capability section (quadlets 0..3).
struct EAP_CAPS {
    // Bits 0-1 router kind, 16-31 the most routes.
    uint32_t router;
    // Bits 0-1 mixer kind, 16-23 inputs, 24-31 outputs.
    uint32_t mixer;
    // Bit 0 stream configuration, 4-7 the most transmitters, 8-11 the most receivers.
    uint32_t general;
    uint32_t reserved;
};
static_assert(sizeof(EAP_CAPS) == 16);

// A router block: the route count, then the route words.
struct EAP_ROUTER_BLOCK {
    uint32_t count;
    uint32_t routes[kEAP_MAX_ROUTES];
};
static_assert(sizeof(EAP_ROUTER_BLOCK) == 1028);

struct EAP_STREAM_ENTRY {
    uint32_t audio;
    uint32_t midi;
    // Backslash-separated channel names.
    char names[256];
    uint32_t ac3_caps;
};
static_assert(sizeof(EAP_STREAM_ENTRY) == 268);

// A stream block: tx and rx counts, then the entries, transmitters first.
struct EAP_STREAM_BLOCK {
    uint32_t tx;
    uint32_t rx;
    EAP_STREAM_ENTRY entries[kEAP_MAX_TX + kEAP_MAX_RX];
};
static_assert(sizeof(EAP_STREAM_BLOCK) == 8 + 6 * 268);

class eap_device : public device {
public:
    // Offsets in bytes from the start of the area (converted at open), sizes in quadlets.
    struct section {
        uint32_t offset;
        uint32_t size;
    };
    enum section_index : uint32_t {
        kCapability,
        kCommand,
        kMixer,
        kPeak,
        kNewRouting,
        kNewStreams,
        kCurrentConfig,
        kStandalone,
        kApplication,
        kSectionCount
    };
    // One rate mode's current configuration as last read or written.
    struct mode_record {
        EAP_ROUTER_BLOCK router;
        // Room the device object does not use.
        EAP_ROUTER_BLOCK spare[2];
        EAP_STREAM_BLOCK streams;
    };

    eap_device() = default;
    ~eap_device() override = default;

    // ^device: device::open, then the EAP area. Failures of device::open propagate; the EAP
    // area's do not (a failing section table or capability read leaves m_supported false).
    void open(bus_impl* bus, const DEVICE_INFO* info) override;
    // ^device: device::fetch; when the driver's record shows the EAP flag for the first time
    // (the driver lists a device before it has read the device's own record), the EAP area is
    // read then, and the next update calls eap_changed.
    void fetch(const DEVICE_INFO& info, uint32_t bits) override;
    // ^device: device::update, then eap_changed when the EAP area arrived since the last one.
    bool update() override;
    // The EAP area became usable after the device was opened. Called by update, with
    // base_lock held.
    virtual void eap_changed() {}

    // Writes `count` coefficients of mixer output `output` from input `input` on. Nothing when
    // the mixer is larger than the cache, the range is outside the mixer, or the values equal
    // the cache.
    virtual void writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                            uint32_t count);
    virtual void writeMixerCoefficient(uint32_t input, uint32_t output, uint32_t value);
    // `count` peak levels (bits 16-27 of the peak quadlets) from route `start` into `out`;
    // nothing past the router's most routes. A failing read leaves `out` as the read left it.
    virtual void readPeaks(uint32_t start, int* out, uint32_t count);
    // Reads the mixer status into its cache and answers the cache (0 without EAP).
    virtual uint32_t readMixerStatus();
    // `block` is an EAP_ROUTER_BLOCK; `modes` holds EAP_MODE_* flags. Sends the block with one
    // command to the flagged modes whose cached router differs.
    virtual void writeRouter(const uint32_t* block, uint32_t modes);
    // `block` is an EAP_STREAM_BLOCK. Sends it to the flagged modes whose cached block differs,
    // each with its own cached router in the new-routing section (one command for all when
    // their routers agree, else one per mode), so a mode's routing stays as it was.
    virtual void writeStreamConfig(const uint32_t* block, uint32_t modes);

    // The command handshake: waits while the command quadlet is busy, writes opcode |
    // EAP_OP_EXECUTE and, with `wait`, waits until the device clears it. Raises
    // xptn_eap_timeout after kEAP_CMD_TIMEOUT of either wait.
    void executeOpcode(unsigned int opcode, bool wait);
    // Stores the current configuration in the device's flash; raises xptn_eap_timeout.
    void storeToFlash(bool wait);
    // Change one stand-alone word (0..4) or application word and store it in flash.
    void setStandaloneWord0(uint32_t value);
    void setStandaloneWord1(uint32_t value);
    void setStandaloneWord2(uint32_t value);
    void setStandaloneWord3(uint32_t value);
    void setStandaloneWord4(uint32_t value);
    void setApplicationWord(uint32_t index, uint32_t value);

    // The reads done by open.
    void probe();
    void readConfigurations();
    void readMixer();

    // Read by the mixer directly.
    section eap_sections[kSectionCount] = {};
    bool m_supported = false;
    EAP_CAPS m_eap_caps = {};
    mode_record m_modes[kEAP_MODES] = {};
    uint32_t m_mixer_status = 0;
    uint32_t m_coefficients[kEAP_MAX_COEFFICIENTS] = {};
    EAP_ROUTER_BLOCK m_router_staging = {};
    uint32_t m_standalone[kEAP_STANDALONE_WORDS] = {};
    // The application space as read at open; null when it is empty or was not read.
    std::unique_ptr<uint32_t[]> m_app_space;
    // The EAP area was looked for (the driver's record had the EAP flag); it arrived after open
    // and update has not yet announced it.
    bool m_eap_probed = false;
    bool m_eap_arrived = false;

    uint32_t mixer_inputs() const { return m_eap_caps.mixer >> 16 & 0xFF; }
    uint32_t mixer_outputs() const { return m_eap_caps.mixer >> 24 & 0xFF; }
    uint32_t most_routes() const { return m_eap_caps.router >> 16; }
    uint32_t most_tx() const { return m_eap_caps.general >> 4 & 0xF; }
    uint32_t most_rx() const { return m_eap_caps.general >> 8 & 0xF; }
    // Words of the application space and of the stand-alone configuration the caches hold.
    uint32_t app_space_words() const;
    uint32_t standalone_words() const;

private:
    uint32_t address(section_index s) const { return kEAP_BASE + eap_sections[s].offset; }
    void setStandaloneWord(uint32_t k, uint32_t value);
    // Waits until the command quadlet's busy bit is clear, reading it at once; false after
    // kEAP_CMD_TIMEOUT.
    bool wait_command_idle() const;
    // Sends `block` with opcode 3 to `modes`, the new-routing section holding `router`.
    void send_streams(const EAP_ROUTER_BLOCK& router, const uint32_t* block, uint32_t bytes,
                      uint32_t modes);
};

} // namespace pelm::vorl
