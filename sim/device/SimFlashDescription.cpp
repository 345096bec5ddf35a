/*
 * Turns the JSON for a simulated flash and its loader faults into plain values, and checks that
 * the result can exist. from_json starts from the struct's own defaults and replaces what the JSON
 * gives, building each image's bytes from a pattern, a file or a text. It checks keys one at a
 * time; whether geometry and images fit together is left to validate(), which also serves
 * descriptions built in code. Operation names go through one table in both directions, shared by
 * busy times, fault rules and reports. Errors carry the JSON path of the value at fault.
 */
#include "sim/device/SimFlashDescription.h"

#include "shared/vorl_flash_loader.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/device/SimJsonReader.h"

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace olbin::sim {

namespace {

using namespace pelm::vorl;

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();
// Bounds that catch typing errors: 256 MiB of flash, an hour of busy time, 64 MiB of pattern.
constexpr uint64_t kMaxFlashBytes = 256ull << 20;
constexpr uint32_t kMaxBusyMs = 3'600'000;
constexpr uint32_t kMaxPatternBytes = 64u << 20;

// Searched by name and by opcode, so both must stay unique. The array size has to match the
// entries: a larger one would leave null names at the end, which loader_opcode_named would then
// compare with a string.
constexpr std::array<std::pair<const char*, uint32_t>, 11> kOpcodeNames = {{
    {"image_info", FL_OP_IMAGE_INFO},
    {"image_delete", FL_OP_IMAGE_DELETE},
    {"image_create", FL_OP_IMAGE_CREATE},
    {"upload", FL_OP_UPLOAD},
    {"upload_verify", FL_OP_UPLOAD_VERIFY},
    {"reset", FL_OP_RESET},
    {"test", FL_OP_TEST},
    {"flash_info", FL_OP_FLASH_INFO},
    {"memory_read", FL_OP_MEMORY_READ},
    {"version_info", FL_OP_VERSION_INFO},
    {"app_info", FL_OP_APP_INFO},
}};

uint32_t read_opcode(const nlohmann::json& value, const std::string& path) {
    const std::string name = read_json_string(value, path);
    if (const std::optional<uint32_t> opcode = loader_opcode_named(name)) {
        return *opcode;
    }
    throw SimDescriptionError(path + ": \"" + name + "\" is not a flash-loader operation");
}

// A pattern that differs from byte to byte and from image to image, so a read from the wrong
// place or of the wrong image shows.
std::vector<uint8_t> pattern_bytes(uint32_t length, const std::string& name) {
    // The name is hashed into the seed, and all arithmetic wraps at 32 bits. For the name "a" the
    // seed becomes 0x28B7BDC8, so byte 0 is 0xC8 ^ 0xBD = 0x75 and byte 1 is 0xCF ^ 0xBD = 0x72.
    // Within a block of 256 no value repeats, because 7 is odd; the i >> 8 term shifts the
    // sequence from one block to the next.
    uint32_t seed = 0x9E3779B9u;
    for (char c : name) {
        seed = seed * 31 + uint8_t(c);
    }
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = uint8_t((i * 7 + (i >> 8) + seed) ^ (seed >> 8));
    }
    return bytes;
}

// A relative name is resolved against the process's working directory. No size limit applies here;
// validate() counts the sectors the contents need.
std::vector<uint8_t> file_bytes(const std::string& file, const std::string& path) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw SimDescriptionError(path + ": cannot read \"" + file + "\"");
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

SimFlashImage read_image(const nlohmann::json& value, const std::string& path) {
    SimJsonReader reader(value, path);
    SimFlashImage image;
    image.name = read_json_string(reader.required("name"), reader.path_of("name"));
    image.memory_address = uint32_t(reader.integer_or("memory_address", 0, 0, kMaxU32));
    image.entry_point = uint32_t(reader.integer_or("entry_point", 0, 0, kMaxU32));
    // Counting the keys catches both none and several. The branches below rely on it: the last one
    // takes "text" as given without asking.
    const int sources = int(reader.has("length")) + int(reader.has("file")) + int(reader.has("text"));
    if (sources != 1) {
        reader.fail("length", "give exactly one of \"length\" (a pattern), \"file\" and \"text\"");
    }
    if (reader.has("length")) {
        image.bytes =
            pattern_bytes(uint32_t(reader.integer("length", 0, kMaxPatternBytes)), image.name);
    } else if (reader.has("file")) {
        image.bytes = file_bytes(read_json_string(reader.required("file"), reader.path_of("file")),
                                 reader.path_of("file"));
    } else {
        const std::string text = read_json_string(reader.required("text"), reader.path_of("text"));
        image.bytes.assign(text.begin(), text.end());
    }
    reader.check_no_unknown_keys();
    return image;
}

// The listed operations' busy times over the defaults.
std::map<uint32_t, uint32_t> read_busy(const SimJsonReader& flash) {
    // Listed operations replace single entries and the rest keep their defaults: {"upload": 0}
    // makes uploads finish at once while a delete still takes 300 ms.
    std::map<uint32_t, uint32_t> busy = default_busy_ms();
    if (!flash.has("busy_ms")) {
        return busy;
    }
    const nlohmann::json& value = flash.required("busy_ms");
    if (!value.is_object()) {
        flash.fail("busy_ms", "must be an object of operation names and milliseconds");
    }
    for (const auto& [key, ms] : value.items()) {
        const std::string path = flash.path_of("busy_ms") + "." + key;
        busy[read_opcode(key, path)] = uint32_t(read_json_integer(ms, path, 0, kMaxBusyMs));
    }
    return busy;
}

// Maps a string key to an enum value by exact, case-sensitive match. An absent key gives the
// fallback, but a present key with an unknown word is an error, so a misspelling cannot pass as
// the default.
template <typename Enum>
Enum read_choice(const SimJsonReader& reader, const char* key, Enum fallback,
                 std::initializer_list<std::pair<const char*, Enum>> choices) {
    if (!reader.has(key)) {
        return fallback;
    }
    const std::string text = read_json_string(reader.required(key), reader.path_of(key));
    // Collects the names already tried, so that after the last miss the message can list the whole
    // choice, such as "new", "old".
    std::string names;
    for (const auto& [name, choice] : choices) {
        if (text == name) {
            return choice;
        }
        names += names.empty() ? "" : ", ";
        names += "\"" + std::string(name) + "\"";
    }
    // No return follows, so this relies on fail() throwing.
    reader.fail(key, "must be one of " + names + ", not \"" + text + "\"");
}

} // namespace

std::optional<uint32_t> loader_opcode_named(const std::string& name) {
    for (const auto& [text, opcode] : kOpcodeNames) {
        if (name == text) {
            return opcode;
        }
    }
    return std::nullopt;
}

std::string loader_opcode_name(uint32_t opcode) {
    for (const auto& [text, value] : kOpcodeNames) {
        if (value == opcode) {
            return text;
        }
    }
    // Not an inverse of loader_opcode_named, which knows just the table's names and gives nullopt
    // for an "op_<n>" text.
    return "op_" + std::to_string(opcode);
}

std::map<uint32_t, uint32_t> default_busy_ms() {
    return {{FL_OP_UPLOAD, 2}, {FL_OP_UPLOAD_VERIFY, 20}, {FL_OP_IMAGE_DELETE, 300},
            {FL_OP_IMAGE_CREATE, 400}};
}

uint32_t SimFlashDescription::busy_ms_of(uint32_t opcode) const {
    const auto it = busy_ms.find(opcode);
    return it == busy_ms.end() ? 0 : it->second;
}

void SimFlashDescription::validate() const {
    // The product is taken in 64 bits so that a huge geometry cannot wrap to a small one. Past
    // this check size_bytes(), which multiplies in 32 bits, is exact, and the next check depends
    // on that.
    if (sector_size == 0 || sector_size % 4 != 0 || sector_count == 0 ||
        uint64_t(sector_size) * sector_count > kMaxFlashBytes) {
        throw SimDescriptionError("flash: sectors must be whole quadlets, at least one, and at "
                                  "most 256 MiB in all");
    }
    // The end address, one past the last byte, must itself fit in 32 bits, since the loader
    // reports it in a single quadlet.
    if (start % 4 != 0 || uint64_t(start) + size_bytes() > kMaxU32) {
        throw SimDescriptionError("flash.start: must be quadlet-aligned and leave the flash "
                                  "inside 32-bit addresses");
    }
    uint64_t sectors = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        const SimFlashImage& image = images[i];
        const std::string where = "flash.images[" + std::to_string(i) + "]";
        if (image.name.empty() || image.name.size() > kFlashImageNameBytes ||
            image.name.find('\0') != std::string::npos) {
            throw SimDescriptionError(where + ".name: 1 to 16 characters, no NUL");
        }
        // The loader finds, deletes and boots images by name, so a second image of the same name
        // could not be told apart.
        for (size_t j = 0; j < i; ++j) {
            if (images[j].name == image.name) {
                throw SimDescriptionError(where + ".name: \"" + image.name + "\" is listed twice");
            }
        }
        // Rounds up to whole sectors, and an empty image still takes one. With 65536-byte sectors,
        // 65536 bytes need 1 sector, 65537 need 2 and 0 need 1.
        sectors += std::max<uint64_t>(1, (image.bytes.size() + sector_size - 1) / sector_size);
    }
    if (sectors > sector_count) {
        throw SimDescriptionError("flash.images: they take " + std::to_string(sectors) +
                                  " sectors of " + std::to_string(sector_count));
    }
}

SimFlashDescription SimFlashDescription::from_json(const nlohmann::json& value,
                                                   const std::string& path) {
    SimJsonReader flash(value, path);
    SimFlashDescription out;
    // The fallback in these reads is the member's own initial value, so a default is changed in
    // the struct alone. A sector size or count of 0 passes here and is refused by validate().
    out.start = uint32_t(flash.integer_or("start", out.start, 0, kMaxU32));
    out.sector_size = uint32_t(flash.integer_or("sector_size", out.sector_size, 0, kMaxU32));
    out.sector_count = uint32_t(flash.integer_or("sector_count", out.sector_count, 0, kMaxU32));
    out.caps = uint32_t(flash.integer_or("caps", out.caps, 0, kMaxU32));
    out.loader = read_choice(flash, "loader", out.loader,
                             {{"new", SimLoaderGeneration::current},
                              {"old", SimLoaderGeneration::old}});
    out.checksum = read_choice(flash, "checksum", out.checksum,
                               {{"bytes", SimChecksumForm::bytes}, {"words", SimChecksumForm::words}});
    out.sdk_version = uint32_t(flash.integer_or("sdk_version", out.sdk_version, 0, kMaxU32));
    out.boot_image = flash.string_or("boot_image", out.boot_image);
    out.reboot_ms = uint32_t(flash.integer_or("reboot_ms", out.reboot_ms, 0, kMaxBusyMs));
    out.busy_ms = read_busy(flash);
    if (flash.has("images")) {
        const nlohmann::json& list = flash.required("images");
        // An explicit empty list is refused because an empty vector already means the default
        // flash; leaving the key out is the way to ask for that.
        if (!list.is_array() || list.empty()) {
            flash.fail("images", "must be a list of at least one image");
        }
        for (size_t i = 0; i < list.size(); ++i) {
            out.images.push_back(
                read_image(list[i], flash.path_of("images") + "[" + std::to_string(i) + "]"));
        }
    }
    flash.check_no_unknown_keys();
    return out;
}

std::vector<SimLoaderFault> SimLoaderFault::list_from_json(const nlohmann::json& value,
                                                           const std::string& path) {
    if (!value.is_array()) {
        throw SimDescriptionError(path + ": must be a list");
    }
    std::vector<SimLoaderFault> out;
    for (size_t i = 0; i < value.size(); ++i) {
        SimJsonReader reader(value[i], path + "[" + std::to_string(i) + "]");
        SimLoaderFault fault;
        const std::string op = reader.string_or("op", "any");
        // Leaving opcode unset is what makes the rule match every operation; "any" itself is not
        // in the opcode table.
        if (op != "any") {
            fault.opcode = read_opcode(reader.required("op"), reader.path_of("op"));
        }
        fault.action = read_choice(reader, "action", fault.action,
                                   {{"stuck", Action::stuck},
                                    {"error", Action::error},
                                    {"stall", Action::stall},
                                    {"checksum_offset", Action::checksum_offset},
                                    {"leave", Action::leave}});
        // The fallback handed to read_choice just satisfies its signature: a rule without an
        // action ends here instead of quietly becoming "stuck".
        if (!reader.has("action")) {
            reader.fail("action", "is required");
        }
        // An error rule needs a nonzero status to look like a failure, so 1 is its default. An
        // explicit 0 reports success although the work was skipped.
        const uint32_t fallback = fault.action == Action::error ? 1 : 0;
        fault.value = uint32_t(reader.integer_or("value", fallback, 0, kMaxU32));
        fault.after = uint32_t(reader.integer_or("after", 0, 0, kMaxU32));
        if (reader.has("count")) {
            // An absent count leaves the rule without a limit, which is why 0 is not accepted as a
            // value.
            fault.count = uint32_t(reader.integer("count", 1, kMaxU32));
        }
        reader.check_no_unknown_keys();
        out.push_back(fault);
    }
    return out;
}

} // namespace olbin::sim
