// What the flash of a simulated device holds and how its flash loader behaves: geometry, loader
// capability bits and generation, checksum form, SDK version, the image it boots, how long a
// reboot and each operation take, and the images in flash order; plus the loader's fault rules
// (the "loader" list of a description's "faults").
//
// Plain values, read once from JSON (the format is in sim/README.md) or built in code by
// tests. An empty image list means the family's default flash, which SimFlashMemory lays out
// from the rest of the device's description.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace olbin::sim {

// A loader of the "old" generation has no FL_OP_APP_INFO; the host assembles the running
// firmware's identity from the version record and image 0's descriptor.
enum class SimLoaderGeneration { current, old };
// What FL_OP_UPLOAD_VERIFY sums: every byte, or the whole little-endian words.
enum class SimChecksumForm { bytes, words };

struct SimFlashImage {
    std::string name; // at most 16 characters
    uint32_t memory_address = 0;
    uint32_t entry_point = 0;
    std::vector<uint8_t> bytes;
};

// Upload 2 ms, verify 20 ms, delete 300 ms, create 400 ms (long enough to report progress).
std::map<uint32_t, uint32_t> default_busy_ms();

struct SimFlashDescription {
    uint32_t start = 0;
    uint32_t sector_size = 0x10000;
    uint32_t sector_count = 32;
    uint32_t caps = 0; // bit 0: a create over an existing name replaces it
    SimLoaderGeneration loader = SimLoaderGeneration::current;
    SimChecksumForm checksum = SimChecksumForm::bytes;
    uint32_t sdk_version = 0x03100000; // 3.1.0.0
    std::string boot_image = "vorl";
    uint32_t reboot_ms = 2000;
    // Busy time per opcode; an opcode not listed finishes at once. By default the flash's own
    // work takes time (erasing and writing sectors); the loader's bookkeeping does not.
    std::map<uint32_t, uint32_t> busy_ms = default_busy_ms();
    // In flash order, each starting on the next whole sector; empty: the default flash.
    std::vector<SimFlashImage> images;

    uint32_t size_bytes() const { return sector_size * sector_count; }
    uint32_t busy_ms_of(uint32_t opcode) const;

    // Throws SimDescriptionError for a geometry or image list the flash cannot hold.
    void validate() const;
    // Reads a description's "flash" object; `path` names it in errors.
    static SimFlashDescription from_json(const nlohmann::json& value, const std::string& path);
};

// One rule of faults.loader: what an operation of opcode `opcode` (any when unset) does instead
// of its work, once `after` such operations have run normally, for `count` operations (every one
// when unset).
struct SimLoaderFault {
    enum class Action {
        stuck,           // busy for ever, no progress
        error,           // finishes with status `value`
        stall,           // reports progress once, then the word never changes and it never ends
        checksum_offset, // FL_OP_UPLOAD_VERIFY answers its sum + `value`
        leave,           // the device leaves the bus for good as the operation starts
    };
    std::optional<uint32_t> opcode;
    Action action = Action::stuck;
    uint32_t value = 0;
    uint32_t after = 0;
    std::optional<uint32_t> count;

    // Reads the "loader" list of a faults object; `path` names it in errors.
    static std::vector<SimLoaderFault> list_from_json(const nlohmann::json& value,
                                                      const std::string& path);
};

// Opcode names as descriptions and reports spell them ("image_info", "upload", ...); nullopt for
// an unknown name. Opcodes without a name are written "op_<n>".
std::optional<uint32_t> loader_opcode_named(const std::string& name);
std::string loader_opcode_name(uint32_t opcode);

} // namespace olbin::sim
