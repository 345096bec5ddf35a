/*
 * Keeps the flash as a list of images sorted by flash address and derives everything else from it;
 * there is no separate map of free sectors. The constructor lays the first images back to back,
 * create() asks free_run() for a gap and insert_in_order() puts the new image where the sorting
 * holds. That order must survive every change, because free_run() walks the list once and takes
 * the space between neighbours as free. read() starts from erased bytes and copies in the images'
 * overlapping parts.
 */
#include "sim/device/SimFlashMemory.h"

#include "sim/device/SimFirmwareRecord.h"

#include <algorithm>
#include <cstring>

namespace olbin::sim {

namespace {

constexpr uint8_t kErased = 0xFF;

// Sizes of the default flash's images: a boot loader, the application and the boot loader's
// two tables.
constexpr uint32_t kDefaultRedbootBytes = 0x18000;
constexpr uint32_t kDefaultApplicationBytes = 0x2C000;
constexpr uint32_t kDefaultTableBytes = 0x1000;
constexpr uint32_t kApplicationMemoryAddress = 0x30000;
constexpr uint32_t kApplicationEntryPoint = 0x30040;

SimFlashImage pattern_image(const std::string& name, uint32_t length) {
    SimFlashImage image;
    image.name = name;
    image.bytes.resize(length);
    for (uint32_t i = 0; i < length; ++i) {
        // Depends only on the position and the name's length, so contents are repeatable. The i *
        // 13 term repeats every 256 bytes and i >> 9 shifts the pattern by one every 512: for
        // "redboot" (7 * 41 = 287, or 31 as a byte) byte 0 is 31 and byte 512 is 32.
        image.bytes[i] = uint8_t(i * 13 + name.size() * 41 + (i >> 9));
    }
    return image;
}

std::vector<SimFlashImage> default_images(const pelm::vorl::FL_GET_APP_INFO_RETURN& running) {
    SimFlashImage application = pattern_image("vorl", kDefaultApplicationBytes);
    application.memory_address = kApplicationMemoryAddress;
    application.entry_point = kApplicationEntryPoint;
    // The record sits a little way into the image, as a linker would place a constant.
    const std::vector<uint8_t> record = binary_firmware_record(running);
    // Overwrites pattern bytes in place and does not grow the vector, so the record must fit in
    // the 0x2BC00 bytes after 0x400.
    std::copy(record.begin(), record.end(), application.bytes.begin() + 0x400);
    return {pattern_image("redboot", kDefaultRedbootBytes), std::move(application),
            pattern_image("redboot config", kDefaultTableBytes),
            pattern_image("fis directory", kDefaultTableBytes)};
}

} // namespace

SimFlashMemory::SimFlashMemory(const SimFlashDescription& description,
                               const pelm::vorl::FL_GET_APP_INFO_RETURN& running)
    : start_(description.start), sector_size_(description.sector_size),
      sector_count_(description.sector_count) {
    const std::vector<SimFlashImage> images =
        description.images.empty() ? default_images(running) : description.images;
    uint32_t address = start_;
    for (const SimFlashImage& image : images) {
        images_.push_back(
            {image.name, address, image.memory_address, image.entry_point, image.bytes});
        // Rounds up to whole sectors: with 0x10000-byte sectors an image of 0x18000 bytes takes
        // two, and the next one starts 0x20000 further on.
        address += sectors_of(uint32_t(image.bytes.size())) * sector_size_;
    }
}

uint32_t SimFlashMemory::sectors_of(uint32_t bytes) const {
    // An empty image still takes one sector, so that the next image gets an address of its own.
    return std::max<uint32_t>(1, (bytes + sector_size_ - 1) / sector_size_);
}

const SimFlashEntry* SimFlashMemory::find(const std::string& name) const {
    for (const SimFlashEntry& image : images_) {
        if (image.name == name) {
            return &image;
        }
    }
    return nullptr;
}

bool SimFlashMemory::remove(const std::string& name) {
    const auto it = std::find_if(images_.begin(), images_.end(),
                                 [&name](const SimFlashEntry& image) { return image.name == name; });
    if (it == images_.end()) {
        return false;
    }
    images_.erase(it);
    return true;
}

// First fit: `candidate` is the end of the images passed so far, and the gap up to the next image
// is measured in whole sectors. The image named `ignoring` is skipped without moving `candidate`,
// which joins its sectors to the free space around it.
std::optional<uint32_t> SimFlashMemory::free_run(uint32_t sectors,
                                                 const std::string& ignoring) const {
    uint32_t candidate = start_;
    for (const SimFlashEntry& image : images_) {
        if (image.name == ignoring) {
            continue;
        }
        // The comparison comes first because the unsigned subtraction would wrap for an image that
        // starts below `candidate`.
        if (image.flash_address >= candidate &&
            (image.flash_address - candidate) / sector_size_ >= sectors) {
            return candidate;
        }
        candidate = std::max(candidate, image.flash_address + sectors_of(image.length()) * sector_size_);
    }
    if (candidate <= end() && (end() - candidate) / sector_size_ >= sectors) {
        return candidate;
    }
    return std::nullopt;
}

void SimFlashMemory::insert_in_order(SimFlashEntry image) {
    const auto it = std::find_if(images_.begin(), images_.end(), [&image](const SimFlashEntry& e) {
        return e.flash_address > image.flash_address;
    });
    images_.insert(it, std::move(image));
}

SimFlashMemory::CreateResult SimFlashMemory::create(SimFlashEntry image, bool replace) {
    const bool exists = find(image.name) != nullptr;
    if (exists && !replace) {
        return CreateResult::name_exists;
    }
    // The search runs before the old image is removed, so a replacement that does not fit returns
    // flash_full and leaves the old image in place.
    const std::optional<uint32_t> address =
        free_run(sectors_of(image.length()), exists ? image.name : std::string());
    if (!address) {
        return CreateResult::flash_full;
    }
    if (exists) {
        remove(image.name);
    }
    image.flash_address = *address;
    insert_in_order(std::move(image));
    return CreateResult::created;
}

bool SimFlashMemory::read(uint32_t address, uint32_t length, std::vector<uint8_t>& out) const {
    // Compares by subtraction, since address + length could wrap in 32 bits. A refused read leaves
    // `out` as it was; a zero-length read at end() succeeds.
    if (address < start_ || address > end() || end() - address < length) {
        return false;
    }
    out.assign(length, kErased);
    for (const SimFlashEntry& image : images_) {
        // Clips the image to the requested range. For an image at 0x1000 of 0x100 bytes, a read of
        // 0x20 bytes at 0x10F0 gives first 0x10F0 and last 0x1100: 16 bytes are copied and the
        // other 16 stay 0xFF.
        const uint64_t first = std::max<uint64_t>(address, image.flash_address);
        const uint64_t last =
            std::min<uint64_t>(uint64_t(address) + length, uint64_t(image.flash_address) + image.length());
        if (first < last) {
            std::memcpy(&out[first - address], &image.bytes[first - image.flash_address],
                        size_t(last - first));
        }
    }
    return true;
}

} // namespace olbin::sim
