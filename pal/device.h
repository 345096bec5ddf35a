// One audio interface on the FireWire bus as the device model sees it: the driver's report of
// it (DEVICE_INFO, DEVICE_CLOCK) in two caches, the current and the last reported, and the
// change detection that turns their differences into hook calls. The bus creates, opens,
// fetches, updates, mounts and unmounts its devices (bus.h).
//
// Everything else the device object reads and writes itself, directly in the device's register
// space over FireWire (fw_library.h): the register sections at open (device_registers.cpp), the
// stream entries (fetch_rx, fetch_tx), the nickname register, the input status, and the flash
// loader's operations and firmware files (device_flash.cpp). The FireWire device interface is
// made at open and opened only for each transfer.
//
// Locks: open, fetch, fetch_rx, fetch_tx, input_status and every register transfer take
// base_lock (a transfer for its own duration only); update runs under the caller's (the bus's)
// base_lock; nickname and the flash-loader operations take none of their own, so other model
// work continues between a firmware operation's polls. The progress hook is called on the
// thread that runs the operation, without base_lock.
#pragma once

#include "pal/exceptions.h"
#include "pal/lifetime.h"
#include "pal/fw_library.h"
#include "shared/ioctl_records.h"
#include "shared/vorl_flash_loader.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelm::vorl {

class bus_impl;

inline constexpr uint32_t kPELM_VORL_RX = 4;
inline constexpr uint32_t kPELM_VORL_TX = 2;
inline constexpr uint32_t kPELM_VORL_MAX_CHANNELS_PER_STREAM = 64;
inline constexpr uint32_t kPELM_VORL_DEVICES = 5;

class device : public base {
public:
    struct cache {
        DEVICE_INFO info;
        ioctl::DEVICE_CLOCK clock;
    };

    device();
    virtual ~device();

    // Binds the device to its bus and the driver's first report of it.
    virtual void open(bus_impl* bus, const DEVICE_INFO* info);
    // Takes in the driver's current DEVICE_INFO and the device's pending notification bits and
    // re-reads what they ask for. Throws xptn_internal for another GUID or a slot index of 5 or
    // more (with clock bits).
    virtual void fetch(const DEVICE_INFO& info, uint32_t bits);
    // Calls the change hooks for what changed since the last update; true when any was called.
    virtual bool update();
    virtual void mount();
    virtual void unmount();
    // A root reference to the bus.
    virtual reference<bus_impl> bus();
    virtual void fetch_rx();
    virtual void fetch_tx();
    virtual void clock_rate_changed();
    virtual void clock_ext_status_changed();
    virtual void clock_status_changed();
    virtual void clock_stream_valid_changed();
    virtual void nickname_changed();
    virtual void idx_changed();
    virtual void state_changed();
    virtual void rx_changed();
    virtual void tx_changed();
    virtual void notification(uint32_t bits);
    virtual void progress(uint32_t value, uint32_t op);

    // --- Direct register access (device_registers.cpp).

    // nData32 quadlets between host memory (host order) and register offset `addr`, in blocks of
    // at most 512 bytes. Throws xptn_device_access when the device cannot be opened,
    // xptn_device_timeout when a block fails; ohci_write refuses more than 4096 quadlets with
    // xptn_internal before any traffic.
    void ohci_read(uint32_t addr, uint32_t* data, uint32_t nData32) const;
    void ohci_write(uint32_t addr, const uint32_t* data, uint32_t nData32) const;
    // Renames the device: the driver's nickname table first (selector 16), then the cache, then
    // the device's nickname register. The current name again sends nothing.
    void nickname(const std::string name);
    // The model text of a product id (GUID bits 22-31), "n/a." for an unknown one.
    static std::string model_name(uint32_t product_id);
    // The upper half of GLOBAL_SECTION.input_status OR'd with the cached one; the cache keeps
    // its lower half only.
    uint32_t input_status();

    // --- Flash loader (device_flash.cpp). Each operation runs on the caller's thread.

    // One loader operation: parameters (nparams quadlets; none when null), the opcode with bit
    // 31, then polls until the device clears it. Progress from progress_begin to progress_end
    // goes to the progress hook (none when both are 0). Throws xptn_device_firmware on an error
    // status and xptn_device_firmware_timeout when the operation or a progress step overruns.
    void firmware_package(FL_OP_ENUM op, uint32_t timeout, const void* params, uint32_t nparams,
                          uint32_t progress_end, uint32_t progress_begin);
    // The 46-quadlet descriptor of image `index`; false when anything fails.
    bool image_info(uint32_t index, uint32_t* descriptor);
    // Appends the image's bytes to data; its length, 0 when no image has the name.
    uint32_t image_read(const std::string name, std::string& data);
    void image_delete(const std::string name);
    void image_create(const std::string name, uint32_t length, uint32_t memory_address,
                      uint32_t entry_point);
    // Uploads a file's (or memory's) bytes into the loader and verifies them; the length. The
    // name is not used: the image is made by image_create.
    uint32_t firmware_upload(const std::string file, const std::string name, bool checksum32);
    uint32_t firmware_upload(const unsigned char* data, uint32_t length, const std::string name,
                             bool checksum32);
    // Writes the whole flash to `file`; the flash size.
    uint32_t firmware_download(const std::string file);
    // The application record of a firmware file (firmware_file.h).
    static FL_GET_APP_INFO_RETURN firmware_info(const std::string file);
    // Starts the device's reset; does not wait for it.
    void reset();
    // Sets a test mode; failures are not reported.
    void test_mode(uint32_t mode);

    uint64_t guid() const { return m_cache[0].info.guid64; }
    // The current nickname read within its 64 bytes; "" while no information has arrived (a
    // first quadlet of all ones).
    std::string nickname_text() const;

    cache m_cache[2];

    // One audio channel of a stream entry.
    struct channel {
        std::string name;
        uint32_t channel_number; // the entry's isochronous channel
        uint32_t isoc;           // index of the entry
    };
    struct stream_counts {
        uint32_t audio;
        uint32_t midi;
    };

    // SECTION_TABLE quadlets 0-5 as read at open; the offsets in bytes, the sizes in quadlets.
    uint32_t m_sections[6] = {};
    std::deque<channel> m_rx_channels;
    std::deque<channel> m_tx_channels;
    stream_counts m_rx_counts[kPELM_VORL_RX] = {};
    stream_counts m_tx_counts[kPELM_VORL_RX] = {};
    uint32_t m_clock_caps = 0;
    std::vector<std::string> m_clock_names;
    uint32_t m_rx_count = 0;
    uint32_t m_tx_count = 0;
    uint32_t m_rx_midi = 0;
    uint32_t m_tx_midi = 0;
    FL_GET_APP_INFO_RETURN m_app_info = {};
    uint32_t m_loader_caps = 0;

protected:
    reference<bus_impl> m_bus;
    // Made at open; released with the device.
    std::unique_ptr<fw_interface> m_fw_device;
    uint32_t m_notification = 0xFFFFFFFF;

private:
    void fetch_streams(bool rx);
    void read_app_info();
    void check_loader_idle();
    uint32_t upload_chunks(uint32_t size, bool checksum32,
                           const std::function<uint32_t(uint32_t, uint8_t*)>& next_chunk,
                           const std::function<bool()>& more);
};

// A nickname field as text: up to its first NUL, never past its 64 bytes; "" when its first
// quadlet is all ones.
std::string nickname_text(const char (&nickname)[kNicknameBytes]);

} // namespace pelm::vorl
