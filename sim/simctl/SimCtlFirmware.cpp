/*
 * Runs the firmware commands and turns their outcome into an exit status. fw-info only decodes a
 * file; fw builds a system whose factory methods create this file's own bus and device classes,
 * finds the device by GUID and hands it to run_operation. The derived device exists so that
 * progress calls from the model can be printed to the command's output. Usage errors end in status
 * 2, other handled failures in status 1, each with one line on the error stream.
 */
#include "sim/simctl/SimCtlFirmware.h"

#include "pal/bus.h"
#include "pal/device.h"
#include "pal/system.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace olbin::simctl {

namespace {

using namespace pelm::vorl;
using Arguments = std::span<const std::string_view>;

// A command line that does not fit its command; exit status 2.
class FirmwareUsageError : public std::runtime_error {
public:
    explicit FirmwareUsageError(const std::string& message) : std::runtime_error(message) {}
};
// A failure that is no exception of the model (a GUID not on the bus, an image not found).
class FirmwareCommandError : public std::runtime_error {
public:
    explicit FirmwareCommandError(const std::string& message) : std::runtime_error(message) {}
};

constexpr const char* kUsage =
    "  fw GUID info          the running firmware's record and the loader caps (JSON)\n"
    "  fw GUID images        the flash images (JSON)\n"
    "  fw GUID upload FILE [--checksum32]  upload FILE into the flash loader\n"
    "  fw GUID create NAME LENGTH MEM ENTRY  create image NAME from the uploaded bytes\n"
    "  fw GUID delete NAME   delete image NAME\n"
    "  fw GUID read NAME FILE  write image NAME's bytes into FILE\n"
    "  fw GUID download FILE write the whole flash into FILE\n"
    "  fw GUID reset         reset the device (it leaves the bus and comes back)\n"
    "  fw GUID test MODE     set test mode MODE\n"
    "  fw-info FILE          a firmware file's record (JSON)\n";

// Decimal unless a 0x prefix is followed by at least one character: "0x10" gives 16, while a bare
// "0x" stays decimal and is refused at the x. Callers pass UINT32_MAX as the limit because they
// cast the result to 32 bits.
uint64_t parse_unsigned(std::string_view text, const char* what, uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end || value > max)
        throw FirmwareUsageError(std::string(what) + " must be a number, not \"" +
                                 std::string(text) + "\"");
    return value;
}

// Reads hex with or without the prefix. The length limit applies after the prefix is removed and
// also refuses longer texts whose leading zeros would still fit 64 bits.
uint64_t parse_guid(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    if (text.empty() || text.size() > 16 || error != std::errc() || stop != end)
        throw FirmwareUsageError("the GUID must be 16 hexadecimal digits, not \"" +
                                 std::string(text) + "\"");
    return value;
}

// `digits` is a least width filled with zeros, not a limit: 0x1C with 8 gives "0x0000001c", with 1
// it gives "0x1c". The buffer holds the prefix, 16 digits and the NUL.
std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// A record's version word: major in bits 24-28, minor 20-23, sub 16-19, build 0-15.
std::string version(uint32_t word) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (word >> 24) & 0x1F, (word >> 20) & 0xF,
                  (word >> 16) & 0xF, word & 0xFFFF);
    return text;
}

// Device and file texts may fill their field without a NUL, so the length is bounded by the field
// size.
std::string text_of(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Shared by fw info and fw-info, so a device's record and a file's record print in the same form
// and can be compared directly.
nlohmann::ordered_json record_json(const FL_GET_APP_INFO_RETURN& record) {
    return {
        {"sdk_version", version(record.sdk_version)},
        {"app_version", version(record.app_version)},
        {"vendor_id", hex(record.vendor_id, 1)},
        {"product_id", record.product_id},
        {"text1", text_of(record.text1, sizeof record.text1)},
        {"text2", text_of(record.text2, sizeof record.text2)},
    };
}

void print_json(const nlohmann::ordered_json& value, std::ostream& out) {
    // Texts come from devices and files and may hold any bytes: never fail on them.
    out << value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

// The device the commands work on: progress goes to the command's output.
class fw_device : public device {
public:
    // Prints only when the value or the operation differs from the last call, so repeated reports
    // give one line. The flush at each line shows progress while a long operation is still
    // running.
    void progress(uint32_t value, uint32_t op) override {
        if (out_ != nullptr && (value != last_value_ || op != last_op_))
            *out_ << "progress " << value << " " << op << std::endl;
        last_value_ = value;
        last_op_ = op;
    }
    void print_progress_to(std::ostream* out) { out_ = out; }

private:
    // Borrowed, not owned, and null means silent. run_fw sets it just for the span of one
    // operation.
    std::ostream* out_ = nullptr;
    // Starting both at all ones lets a first report of 0 for operation 0 still count as a change.
    uint32_t last_value_ = ~0u;
    uint32_t last_op_ = ~0u;
};

// Overrides the factory so that the bus's devices are fw_device objects; with plain ones the
// progress override would not be reached.
class fw_bus : public bus<fw_device> {
public:
    fw_device* create_device() override { return new fw_device; }
};

class fw_system : public system<fw_bus> {
public:
    fw_bus* create_bus() override { return new fw_bus; }
};

// The guard on the system stays in place for the whole walk over the buses. The returned reference
// holds the device after the guard has ended; it is empty when no bus knows the GUID.
reference<fw_device> find_device(const reference<fw_system>& system, uint64_t guid) {
    base_guard guard(system.get());
    for (const reference<fw_bus>& bus : system->m_buses) {
        if (reference<fw_device> device = bus->find_device(guid))
            return device;
    }
    return reference<fw_device>();
}

// `args` starts after the operation's name. With `more` set, the count is only a minimum and the
// caller must check the rest itself.
void expect_arguments(Arguments args, size_t count, const char* usage, bool more = false) {
    if (args.size() < count || (!more && args.size() != count))
        throw FirmwareUsageError(std::string("fw GUID ") + usage);
}

// Asks for images by rising index until image_info answers false, so a device with no images
// prints an empty list. The one descriptor is reused, and its values are copied into the list
// before the next call. The name sits as plain characters at the start of the descriptor's words.
void images(device& device, std::ostream& out) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    uint32_t descriptor[kFlashDescriptorQuadlets];
    for (uint32_t index = 0; device.image_info(index, descriptor); ++index) {
        list.push_back({
            {"name", text_of(reinterpret_cast<const char*>(descriptor), kFlashImageNameBytes)},
            {"flash_address", hex(descriptor[kDescriptorFlashAddress], 8)},
            {"length", descriptor[kDescriptorLength]},
            {"memory_address", hex(descriptor[kDescriptorMemoryAddress], 8)},
            {"entry_point", hex(descriptor[kDescriptorEntryPoint], 8)},
        });
    }
    print_json(list, out);
}

// Each branch checks its argument count before it indexes the arguments or calls the device, so a
// wrong command line changes nothing on the device.
void run_operation(fw_device& device, std::string_view op, Arguments args, std::ostream& out) {
    if (op == "info") {
        expect_arguments(args, 0, "info");
        nlohmann::ordered_json info = record_json(device.m_app_info);
        info["loader_caps"] = hex(device.m_loader_caps, 8);
        print_json(info, out);
    } else if (op == "images") {
        expect_arguments(args, 0, "images");
        images(device, out);
    } else if (op == "upload") {
        expect_arguments(args, 1, "upload FILE [--checksum32]", true);
        // The earlier check only set a minimum. After this one, two arguments can only mean that
        // the checksum option was given, which is why the count alone serves as the flag below.
        if (args.size() > 2 || (args.size() == 2 && args[1] != "--checksum32"))
            throw FirmwareUsageError("fw GUID upload FILE [--checksum32]");
        const uint32_t length = device.firmware_upload(std::string(args[0]), "", args.size() == 2);
        out << "uploaded " << length << " bytes\n";
    } else if (op == "create") {
        expect_arguments(args, 4, "create NAME LENGTH MEM ENTRY");
        // The three numbers are parsed before the call is made, so a bad one throws and no image
        // is created.
        device.image_create(std::string(args[0]),
                            uint32_t(parse_unsigned(args[1], "LENGTH", UINT32_MAX)),
                            uint32_t(parse_unsigned(args[2], "MEM", UINT32_MAX)),
                            uint32_t(parse_unsigned(args[3], "ENTRY", UINT32_MAX)));
    } else if (op == "delete") {
        expect_arguments(args, 1, "delete NAME");
        device.image_delete(std::string(args[0]));
    } else if (op == "read") {
        expect_arguments(args, 2, "read NAME FILE");
        std::string data;
        // A length of 0 is taken as image not found. Checking it before the output file is opened
        // keeps an existing file from being emptied for a missing image.
        if (device.image_read(std::string(args[0]), data) == 0)
            throw FirmwareCommandError("no image \"" + std::string(args[0]) + "\" on the device");
        std::ofstream file(std::string(args[1]), std::ios::binary | std::ios::trunc);
        file.write(data.data(), std::streamsize(data.size()));
        // One check covers both steps: when the open fails, the stream stays in its failed state
        // through the write.
        if (!file)
            throw FirmwareCommandError("cannot write \"" + std::string(args[1]) + "\"");
        out << "read " << data.size() << " bytes\n";
    } else if (op == "download") {
        expect_arguments(args, 1, "download FILE");
        const uint32_t size = device.firmware_download(std::string(args[0]));
        out << "downloaded " << size << " bytes\n";
    } else if (op == "reset") {
        expect_arguments(args, 0, "reset");
        device.reset();
    } else if (op == "test") {
        expect_arguments(args, 1, "test MODE");
        device.test_mode(uint32_t(parse_unsigned(args[0], "MODE", UINT32_MAX)));
    } else {
        throw FirmwareUsageError("unknown fw operation \"" + std::string(op) +
                                 "\" (info, images, upload, create, delete, read, download, "
                                 "reset, test)");
    }
}

// args[0] is the command, args[1] the GUID and args[2] the operation. The GUID is parsed before
// the system is created, but the operation is checked only after the device is found, so a wrong
// operation for an absent device reports the device.
void run_fw(Arguments args, std::ostream& out) {
    if (args.size() < 3)
        throw FirmwareUsageError("fw takes GUID OP [ARGUMENTS]");
    const uint64_t guid = parse_guid(args[1]);
    reference<fw_system> system;
    system = new fw_system;
    system->create();
    const reference<fw_device> device = find_device(system, guid);
    if (!device)
        throw FirmwareCommandError("no device " + hex(guid, 16) + " on the bus");
    device->print_progress_to(&out);
    run_operation(*device, args[2], args.subspan(3), out);
    device->print_progress_to(nullptr);
}

} // namespace

bool is_firmware_command(std::string_view command) {
    return command == "fw" || command == "fw-info";
}

std::string firmware_usage() { return kUsage; }

// args[0] must be present, and any name other than "fw-info" runs as fw, so callers should ask
// is_firmware_command first. The last two handlers fall through to status 1; exceptions of other
// types pass to the caller.
int run_firmware_command(Arguments args, std::ostream& out, std::ostream& err) {
    try {
        if (args[0] == "fw-info") {
            if (args.size() != 2)
                throw FirmwareUsageError("fw-info takes FILE");
            print_json(record_json(device::firmware_info(std::string(args[1]))), out);
        } else {
            run_fw(args, out);
        }
        return 0;
    } catch (const FirmwareUsageError& error) {
        err << "olbin-simctl: " << error.what() << "\n";
        return 2;
    } catch (const FirmwareCommandError& error) {
        err << "olbin-simctl: " << args[0] << ": " << error.what() << "\n";
    } catch (const pelm::exception::base& error) {
        err << "olbin-simctl: " << args[0] << ": " << error.m_chain << ": " << error.m_description
            << "\n";
    }
    return 1;
}

} // namespace olbin::simctl
