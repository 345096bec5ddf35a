// The flash loader of a simulated device: the command block at 0x100000, the operations it runs
// on the device's flash (SimFlashMemory) and its upload buffer, their busy time and progress
// word, and the faults of the description's "loader" rules.
//
// The host writes an operation's parameters into the data area and its opcode with bit 31; the
// operation then runs for its busy time (at once when that is 0), reporting progress every
// 250 ms when it takes longer than that, and finishes by writing its results and status and
// clearing bit 31. While one runs, every write to the block answers conflict_error. A reset is
// answered at once and handed to the device (`on_reset`) kHandOffDelay later, so the answer is on
// its way back before the device leaves the bus; it comes back powered up. A "leave" fault hands
// the device `on_leave` as late, which takes it off for good.
//
// Quadlets of the block are host-order values; data bytes are the little-endian bytes of those
// values (see shared/vorl_flash_loader.h). Not thread-safe: used from the device's context only.
#pragma once

#include "shared/vorl_flash_loader.h"
#include "sim/device/SimDeviceHost.h"
#include "sim/device/SimFlashDescription.h"
#include "sim/device/SimFlashMemory.h"
#include "sim/device/SimResponse.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace olbin::sim {

struct SimFlashLoaderHooks {
    // The device resets: called from a callback scheduled by the reset's opcode write.
    std::function<void()> on_reset;
    // A "leave" fault: the device goes off the bus for good (from a scheduled callback).
    std::function<void()> on_leave;
};

class SimFlashLoader {
public:
    // From an opcode write to the reset or the leave it asks for: longer than the bus takes to
    // carry the write's answer back.
    static constexpr SimDuration kHandOffDelay = std::chrono::milliseconds(1);

    // `description_record` is what the device runs when its boot image holds no record: the
    // description's identity (vendor, product, firmware version) with the flash's SDK version.
    SimFlashLoader(const SimFlashDescription& description,
                   const pelm::vorl::FL_GET_APP_INFO_RETURN& description_record,
                   std::vector<SimLoaderFault> faults, SimDeviceHost& host,
                   SimFlashLoaderHooks hooks);
    SimFlashLoader(const SimFlashLoader&) = delete;
    SimFlashLoader& operator=(const SimFlashLoader&) = delete;

    // Whether a request at `offset` (from the start of the space) of `length` bytes touches the
    // block, and whether it lies inside it whole.
    static bool touches(uint64_t offset, uint32_t length);
    static bool inside(uint64_t offset, uint32_t length);

    // Requests inside the block, quadlet-aligned, as big-endian bytes.
    SimReadResult read(uint64_t offset, uint32_t length) const;
    // Writable: the opcode quadlet and the data area (type_error elsewhere); conflict_error
    // while an operation runs.
    SimResponse write(uint64_t offset, std::span<const uint8_t> bytes);

    // Power-on: an idle block, an empty upload buffer, test mode 0, every pending step dropped;
    // the running record is read again from the boot image. The flash and the counters stay.
    void power_on();
    void set_faults(std::vector<SimLoaderFault> faults);

    // --- Observers.
    const SimFlashMemory& flash() const { return flash_; }
    const pelm::vorl::FL_GET_APP_INFO_RETURN& running() const { return running_; }
    // The running record came from the boot image's marker (not the description).
    bool running_from_image() const { return running_from_image_; }
    const std::map<uint32_t, uint32_t>& operations() const { return operations_; }
    uint32_t resets() const { return resets_; }
    uint32_t test_mode() const { return test_mode_; }
    bool busy() const { return busy_; }

private:
    struct Armed {
        SimLoaderFault fault;
        uint32_t seen = 0;
        uint32_t used = 0;
    };
    static constexpr uint32_t kBlockQuadlets = pelm::vorl::kFlashBlockBytes / 4;

    void start(uint32_t opcode);
    std::optional<SimLoaderFault> fault_for(uint32_t opcode);
    void schedule_step(uint32_t delay_ms, std::function<void()> step);
    // Reports step `current` of `total` one period from now, and so on while the operation runs.
    void progress_tick(uint32_t total, uint32_t current);
    void finish(uint32_t opcode, std::optional<SimLoaderFault> fault);
    uint32_t perform(uint32_t opcode, const std::optional<SimLoaderFault>& fault);
    uint32_t image_info();
    uint32_t image_delete();
    uint32_t image_create();
    uint32_t upload();
    uint32_t upload_verify(const std::optional<SimLoaderFault>& fault);
    uint32_t memory_read();
    uint32_t version_info();
    uint32_t app_info();
    void read_running();

    uint32_t& data(uint32_t index);
    std::vector<uint8_t> data_bytes(uint32_t first_byte, uint32_t length) const;
    void set_data_bytes(uint32_t first_byte, std::span<const uint8_t> bytes);
    std::string data_text(uint32_t first_quadlet, uint32_t quadlets) const;
    void set_data_text(uint32_t first_quadlet, uint32_t quadlets, const std::string& text);

    const SimFlashDescription description_;
    const pelm::vorl::FL_GET_APP_INFO_RETURN description_record_;
    SimDeviceHost& host_;
    SimFlashLoaderHooks hooks_;
    SimFlashMemory flash_;
    std::vector<Armed> faults_;
    std::array<uint32_t, kBlockQuadlets> block_{};
    std::vector<uint8_t> upload_;
    pelm::vorl::FL_GET_APP_INFO_RETURN running_{};
    bool running_from_image_ = false;
    bool busy_ = false;
    uint32_t test_mode_ = 0;
    uint32_t resets_ = 0;
    std::map<uint32_t, uint32_t> operations_;
    // Bumped at power-on and at each operation's start, so steps of an earlier operation do
    // nothing.
    uint64_t epoch_ = 0;
    // Expires with the loader, so steps that fire after the device is gone do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace olbin::sim
