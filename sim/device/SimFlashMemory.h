// The flash of a simulated device: its sectors and the images in them. Every image starts on a
// sector boundary and takes whole sectors; a new image goes into the first run of free sectors
// that holds it. Bytes outside images read as erased flash (0xFF).
//
// Image bytes are kept exactly as the host sent them (the host's byte order of its file), so
// what is uploaded reads back and downloads unchanged. Not thread-safe: used from the device's
// context only.
#pragma once

#include "shared/vorl_flash_loader.h"
#include "sim/device/SimFlashDescription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace olbin::sim {

struct SimFlashEntry {
    std::string name;
    uint32_t flash_address = 0;
    uint32_t memory_address = 0;
    uint32_t entry_point = 0;
    std::vector<uint8_t> bytes;

    uint32_t length() const { return uint32_t(bytes.size()); }
};

class SimFlashMemory {
public:
    enum class CreateResult { created, flash_full, name_exists };

    // Lays out the description's images, or the family's default flash when it lists none:
    // "redboot", "vorl" (0x30000, entry 0x30040, holding `running` as a binary record),
    // "redboot config" and "fis directory".
    SimFlashMemory(const SimFlashDescription& description,
                   const pelm::vorl::FL_GET_APP_INFO_RETURN& running);

    uint32_t start() const { return start_; }
    uint32_t end() const { return start_ + sector_size_ * sector_count_; }
    uint32_t sector_size() const { return sector_size_; }
    uint32_t sector_count() const { return sector_count_; }

    // In flash order.
    const std::vector<SimFlashEntry>& images() const { return images_; }
    const SimFlashEntry* find(const std::string& name) const;

    bool remove(const std::string& name);
    // With `replace`, an image of the same name is given up for the new one (its sectors count
    // as free for the new one); without it that name is refused.
    CreateResult create(SimFlashEntry image, bool replace);

    // `length` bytes from flash address `address`; false when they are not all inside the flash.
    bool read(uint32_t address, uint32_t length, std::vector<uint8_t>& out) const;

private:
    std::optional<uint32_t> free_run(uint32_t sectors, const std::string& ignoring) const;
    uint32_t sectors_of(uint32_t bytes) const;
    void insert_in_order(SimFlashEntry image);

    uint32_t start_;
    uint32_t sector_size_;
    uint32_t sector_count_;
    std::vector<SimFlashEntry> images_;
};

} // namespace olbin::sim
