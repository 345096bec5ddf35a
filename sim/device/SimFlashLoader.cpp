/*
 * Plays the flash loader's register block: the host writes arguments and an opcode, and the result
 * appears in the same block. write() stores the quadlets and, on the execute bit, calls start(),
 * which applies fault rules and then runs finish() at once or after the busy time. finish() calls
 * perform() for the work, then posts the status and clears the execute bit. busy_ refuses writes
 * meanwhile, while reads still answer so that progress can be polled. Delayed steps carry the
 * epoch they were made in, and raising epoch_ cancels them. Image bytes gather in upload_ until a
 * create copies them into flash_.
 */
#include "sim/device/SimFlashLoader.h"

#include "sim/device/SimFirmwareRecord.h"
#include "sim/device/SimQuadletCodec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace olbin::sim {

namespace {

using namespace pelm::vorl;

// Indexes into block_, which holds the registers as host-order quadlets: byte offset from the
// block's start, divided by 4.
constexpr uint32_t kOpcodeQuadlet = (kFlashOpcodeOffset - kFlashBlockOffset) / 4;
constexpr uint32_t kErrorQuadlet = (kFlashErrorOffset - kFlashBlockOffset) / 4;
constexpr uint32_t kProgressQuadlet = (kFlashProgressOffset - kFlashBlockOffset) / 4;
constexpr uint32_t kCapsQuadlet = (kFlashCapsOffset - kFlashBlockOffset) / 4;
constexpr uint32_t kDataQuadlet = (kFlashDataOffset - kFlashBlockOffset) / 4;
// Counted from the data area and not from the block, because it is used as an index for data().
constexpr uint32_t kReadDataQuadlet = (kFlashReadDataOffset - kFlashDataOffset) / 4;

// Status of an operation that could not be done; the host only tells 0 from the rest.
constexpr uint32_t kStatusFailed = 1;
// A long operation reports its progress this often, announcing this time-out for each step.
constexpr uint32_t kProgressPeriodMs = 250;
constexpr uint32_t kProgressStepTimeoutS = 2;

// Packs the valid flag, the step time-out, the total and the current count into one quadlet. The
// masks keep a large count from spilling into its neighbour.
uint32_t progress_word(uint32_t total, uint32_t current) {
    return kFlashProgressValid | kProgressStepTimeoutS << kFlashProgressTimeoutShift |
           (total & kFlashProgressCountMask) << kFlashProgressTotalShift |
           (current & kFlashProgressCountMask);
}

std::string hex_text(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

} // namespace

SimFlashLoader::SimFlashLoader(const SimFlashDescription& description,
                               const FL_GET_APP_INFO_RETURN& description_record,
                               std::vector<SimLoaderFault> faults, SimDeviceHost& host,
                               SimFlashLoaderHooks hooks)
    : description_(description), description_record_(description_record), host_(host),
      hooks_(std::move(hooks)), flash_(description, description_record) {
    // power_on() comes last because it looks up the boot image in flash_, which must be laid out
    // by then.
    set_faults(std::move(faults));
    power_on();
}

// Overlap of two half-open ranges. A request across the block's edge touches it without being
// inside it; read() and write() index block_ unchecked and need a request for which inside()
// holds.
bool SimFlashLoader::touches(uint64_t offset, uint32_t length) {
    return offset < kFlashBlockOffset + kFlashBlockBytes && kFlashBlockOffset < offset + length;
}

bool SimFlashLoader::inside(uint64_t offset, uint32_t length) {
    return offset >= kFlashBlockOffset && offset + length <= kFlashBlockOffset + kFlashBlockBytes;
}

// Replacing the list also starts the new rules' counts afresh.
void SimFlashLoader::set_faults(std::vector<SimLoaderFault> faults) {
    faults_.clear();
    for (SimLoaderFault& fault : faults) {
        faults_.push_back({std::move(fault)});
    }
}

void SimFlashLoader::power_on() {
    // Cancels the steps of an operation that was under way, which would otherwise post its result
    // into the cleared block. The flash contents, the operation counts and the fault rules' counts
    // survive a power cycle.
    ++epoch_;
    block_.fill(0);
    block_[kCapsQuadlet] = description_.caps;
    upload_.clear();
    busy_ = false;
    test_mode_ = 0;
    read_running();
}

void SimFlashLoader::read_running() {
    // The description's record stands unless the boot image exists and holds a readable one.
    // running_ is a copy, so deleting or replacing the boot image changes the reported firmware
    // only when this runs again.
    running_ = description_record_;
    running_from_image_ = false;
    if (const SimFlashEntry* boot = flash_.find(description_.boot_image)) {
        if (const auto record = find_firmware_record(boot->bytes)) {
            running_ = *record;
            running_from_image_ = true;
        }
    }
}

SimReadResult SimFlashLoader::read(uint64_t offset, uint32_t length) const {
    const uint32_t first = uint32_t(offset - kFlashBlockOffset) / 4;
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length / 4; ++i) {
        // Quadlets go out big-endian, so 0x00000001 is sent as 00 00 00 01.
        store_be32(&bytes[i * 4], block_[first + i]);
    }
    return {SimResponse::complete, std::move(bytes)};
}

SimResponse SimFlashLoader::write(uint64_t offset, std::span<const uint8_t> bytes) {
    if (busy_) {
        return SimResponse::conflict_error;
    }
    const uint32_t first = uint32_t(offset - kFlashBlockOffset) / 4;
    const uint32_t count = uint32_t(bytes.size() / 4);
    // Only the opcode quadlet and the data area can be written. All quadlets are checked before
    // the first is stored, so a refused write changes nothing.
    for (uint32_t i = first; i < first + count; ++i) {
        if (i != kOpcodeQuadlet && i < kDataQuadlet) {
            return SimResponse::type_error;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        block_[first + i] = load_be32(&bytes[i * 4]);
    }
    // The arguments are in place by now. Without the execute bit the opcode is merely stored; with
    // it, the bit stays readable until finish() writes the bare opcode back.
    if (first <= kOpcodeQuadlet && kOpcodeQuadlet < first + count &&
        (block_[kOpcodeQuadlet] & FL_OP_EXECUTE) != 0) {
        start(block_[kOpcodeQuadlet] & ~FL_OP_EXECUTE);
    }
    return SimResponse::complete;
}

std::optional<SimLoaderFault> SimFlashLoader::fault_for(uint32_t opcode) {
    // The first rule that fires wins, and rules after it do not count this operation. With after =
    // 2 and count = 1, operations 1 and 2 pass (seen 1, 2), the third fires (seen 3, used 1), and
    // from the fourth on the rule is spent.
    for (Armed& armed : faults_) {
        if (armed.fault.opcode && *armed.fault.opcode != opcode) {
            continue;
        }
        if (++armed.seen <= armed.fault.after) {
            continue;
        }
        if (armed.fault.count && armed.used >= *armed.fault.count) {
            continue;
        }
        ++armed.used;
        return armed.fault;
    }
    return std::nullopt;
}

void SimFlashLoader::schedule_step(uint32_t delay_ms, std::function<void()> step) {
    host_.schedule(std::chrono::milliseconds(delay_ms),
                   [alive = std::weak_ptr<char>(alive_), epoch = epoch_, this,
                    step = std::move(step)] {
                       // alive must be tested first: once the loader is destroyed, reading epoch_
                       // through this would be invalid.
                       if (!alive.expired() && epoch == epoch_) {
                           step();
                       }
                   });
}

void SimFlashLoader::start(uint32_t opcode) {
    // Steps still pending from the previous operation (its last progress tick) do nothing.
    ++epoch_;
    ++operations_[opcode];
    busy_ = true;
    // Clears the previous operation's last word, which would otherwise read as progress of this
    // one.
    block_[kProgressQuadlet] = 0;
    const std::optional<SimLoaderFault> fault = fault_for(opcode);
    using Action = SimLoaderFault::Action;
    if (fault && fault->action == Action::leave) {
        // Runs as a scheduled step because write() has yet to return its response. busy_ stays
        // set, so further writes meet a conflict.
        host_.schedule(kHandOffDelay, [alive = std::weak_ptr<char>(alive_), this] {
            if (!alive.expired() && hooks_.on_leave) {
                hooks_.on_leave();
            }
        });
        return;
    }
    if (opcode == FL_OP_RESET) {
        ++resets_;
        busy_ = false;
        block_[kOpcodeQuadlet] = opcode;
        // Tests alive_ but not the epoch: busy_ is already clear, and an operation started within
        // the delay must not cancel the reset.
        host_.schedule(kHandOffDelay, [alive = std::weak_ptr<char>(alive_), this] {
            if (!alive.expired() && hooks_.on_reset) {
                hooks_.on_reset();
            }
        });
        return;
    }
    if (fault && fault->action == Action::stuck) {
        // Nothing is scheduled, so busy_ and the execute bit stay set until power_on().
        return;
    }
    if (fault && fault->action == Action::stall) {
        schedule_step(kProgressPeriodMs, [this] { block_[kProgressQuadlet] = progress_word(2, 1); });
        return;
    }
    const uint32_t busy_ms = description_.busy_ms_of(opcode);
    if (busy_ms == 0) {
        // Completes inside the host's write, so the next read already sees the result.
        finish(opcode, fault);
        return;
    }
    if (busy_ms > kProgressPeriodMs) {
        // Rounds up to whole periods. A create of 400 ms gives (400 + 249) / 250 = 2: the word
        // says 1 of 2 at 250 ms, and finish() ends the operation at 400 ms, before the second
        // tick. The cap keeps the total within its field.
        const uint32_t total = std::min<uint32_t>(
            (busy_ms + kProgressPeriodMs - 1) / kProgressPeriodMs, kFlashProgressCountMask);
        progress_tick(total, 1);
    }
    schedule_step(busy_ms, [this, opcode, fault] { finish(opcode, fault); });
}

void SimFlashLoader::progress_tick(uint32_t total, uint32_t current) {
    schedule_step(kProgressPeriodMs, [this, total, current] {
        // finish() clears busy_ without raising the epoch, so this test is what ends the chain of
        // ticks.
        if (!busy_) {
            return;
        }
        block_[kProgressQuadlet] = progress_word(total, std::min(current, total));
        progress_tick(total, current + 1);
    });
}

void SimFlashLoader::finish(uint32_t opcode, std::optional<SimLoaderFault> fault) {
    uint32_t status = 0;
    // An injected error skips perform(), leaving the flash, the upload buffer and the data area as
    // they were.
    if (fault && fault->action == SimLoaderFault::Action::error) {
        status = fault->value;
    } else {
        status = perform(opcode, fault);
    }
    block_[kErrorQuadlet] = status;
    block_[kOpcodeQuadlet] = opcode;
    busy_ = false;
}

uint32_t SimFlashLoader::perform(uint32_t opcode, const std::optional<SimLoaderFault>& fault) {
    switch (opcode) {
    case FL_OP_IMAGE_INFO:
        return image_info();
    case FL_OP_IMAGE_DELETE:
        return image_delete();
    case FL_OP_IMAGE_CREATE:
        return image_create();
    case FL_OP_UPLOAD:
        return upload();
    case FL_OP_UPLOAD_VERIFY:
        return upload_verify(fault);
    case FL_OP_TEST:
        test_mode_ = data(1);
        return 0;
    case FL_OP_FLASH_INFO:
        data(0) = flash_.start();
        data(1) = flash_.end();
        data(2) = flash_.sector_size();
        data(3) = flash_.sector_count();
        return 0;
    case FL_OP_MEMORY_READ:
        return memory_read();
    case FL_OP_VERSION_INFO:
        return version_info();
    case FL_OP_APP_INFO:
        return app_info();
    default:
        return kStatusFailed;
    }
}

uint32_t SimFlashLoader::image_info() {
    // The descriptor overwrites its own argument, so the index is read before the area is cleared.
    // An index past the last image fails with the data area untouched.
    const uint32_t index = data(0);
    if (index >= flash_.images().size()) {
        return kStatusFailed;
    }
    const SimFlashEntry& image = flash_.images()[index];
    std::fill_n(&data(0), kFlashDescriptorQuadlets, 0);
    set_data_text(kDescriptorName, kFlashImageNameQuadlets, image.name);
    data(kDescriptorFlashAddress) = image.flash_address;
    data(kDescriptorMemoryAddress) = image.memory_address;
    data(kDescriptorEntryPoint) = image.entry_point;
    data(kDescriptorLength) = image.length();
    const auto record = find_firmware_record(image.bytes);
    const uint32_t sdk = record ? record->sdk_version : description_.sdk_version;
    data(kDescriptorSdkMajor) = sdk >> kRecordMajorShift & 0x1F;
    data(kDescriptorSdkMinor) = sdk >> kRecordMinorShift & 0xF;
    if (record) {
        // strnlen stops at the array's end, since a text that fills its field has no NUL. Without
        // a record both texts stay zero.
        set_data_text(kDescriptorText1, kDescriptorTextQuadlets,
                      std::string(record->text1, strnlen(record->text1, sizeof(record->text1))));
        set_data_text(kDescriptorText2, kDescriptorTextQuadlets,
                      std::string(record->text2, strnlen(record->text2, sizeof(record->text2))));
    }
    return 0;
}

uint32_t SimFlashLoader::image_delete() {
    return flash_.remove(data_text(0, kFlashImageNameQuadlets)) ? 0 : kStatusFailed;
}

uint32_t SimFlashLoader::image_create() {
    const uint32_t length = data(0);
    SimFlashEntry image;
    image.memory_address = data(1);
    image.entry_point = data(2);
    image.name = data_text(3, kFlashImageNameQuadlets);
    // The bytes come from upload_, so the length may be shorter than what was uploaded but not
    // longer. The buffer is kept, and a second create can use it again.
    if (image.name.empty() || length > upload_.size()) {
        return kStatusFailed;
    }
    image.bytes.assign(upload_.begin(), upload_.begin() + length);
    const bool replace = (description_.caps & 1) != 0;
    return flash_.create(std::move(image), replace) == SimFlashMemory::CreateResult::created
               ? 0
               : kStatusFailed;
}

uint32_t SimFlashLoader::upload() {
    const uint32_t offset = data(0);
    const uint32_t length = data(1);
    // Offset 0 begins a new upload even if the chunk is then refused.
    if (offset == 0) {
        upload_.clear();
    }
    // A chunk may not leave a gap after the bytes held. The 64-bit bound by the flash size also
    // keeps offset + length below from wrapping.
    if (length > kFlashUploadChunkBytes || offset > upload_.size() ||
        uint64_t(offset) + length > description_.size_bytes()) {
        return kStatusFailed;
    }
    const std::vector<uint8_t> bytes = data_bytes(kFlashUploadHeaderBytes, length);
    // A repeated chunk must not cut off what follows it. With 8 bytes held, 4 bytes at offset 4
    // leave the size at 8, and 4 at offset 8 make it 12.
    upload_.resize(std::max<size_t>(upload_.size(), offset + length));
    std::copy(bytes.begin(), bytes.end(), upload_.begin() + offset);
    return 0;
}

uint32_t SimFlashLoader::upload_verify(const std::optional<SimLoaderFault>& fault) {
    const uint32_t length = data(0);
    if (length > upload_.size()) {
        return kStatusFailed;
    }
    uint32_t sum = 0;
    if (description_.checksum == SimChecksumForm::words) {
        // Bytes after the last whole word are left out: a length of 10 sums two words. For 01 02
        // 03 04 this form gives 0x04030201, the byte form 10. Both wrap at 32 bits.
        for (uint32_t i = 0; i + 4 <= length; i += 4) {
            sum += uint32_t(upload_[i]) | uint32_t(upload_[i + 1]) << 8 |
                   uint32_t(upload_[i + 2]) << 16 | uint32_t(upload_[i + 3]) << 24;
        }
    } else {
        for (uint32_t i = 0; i < length; ++i) {
            sum += upload_[i];
        }
    }
    if (fault && fault->action == SimLoaderFault::Action::checksum_offset) {
        sum += fault->value;
    }
    data(0) = sum;
    return 0;
}

uint32_t SimFlashLoader::memory_read() {
    const uint32_t address = data(0);
    const uint32_t length = data(1);
    std::vector<uint8_t> bytes;
    if (length > kFlashMemoryReadBytes || !flash_.read(address, length, bytes)) {
        return kStatusFailed;
    }
    // Clears the whole result area so that a short read does not leave bytes of an earlier one
    // behind it.
    std::fill_n(&data(kReadDataQuadlet), kFlashMemoryReadQuadlets, 0);
    set_data_bytes(kReadDataQuadlet * 4, bytes);
    return 0;
}

uint32_t SimFlashLoader::version_info() {
    std::fill_n(&data(0), kFlashVersionQuadlets, 0);
    data(kVersionProductId) = running_.product_id;
    // Firmware that does not know its vendor leaves the text empty.
    if (running_.vendor_id != 0) {
        // Written as lowercase hex without leading zeros: 0x1A2B becomes "1a2b".
        set_data_text(kVersionVendorText, kVersionVendorTextBytes / 4, hex_text(running_.vendor_id));
    }
    data(kVersionAppMajor) = running_.app_version >> kRecordMajorShift & 0x1F;
    data(kVersionAppMinor) = running_.app_version >> kRecordMinorShift & 0xF;
    return 0;
}

uint32_t SimFlashLoader::app_info() {
    if (description_.loader == SimLoaderGeneration::old) {
        return kStatusFailed;
    }
    std::fill_n(&data(0), kAppInfoQuadlets, 0);
    uint8_t bytes[sizeof(FL_GET_APP_INFO_RETURN)];
    // Copies the struct as it lies in memory. On a little-endian machine each 32-bit member then
    // appears in its quadlet with its value unchanged.
    std::memcpy(bytes, &running_, sizeof(bytes));
    set_data_bytes(0, bytes);
    return 0;
}

uint32_t& SimFlashLoader::data(uint32_t index) {
    return block_[kDataQuadlet + index];
}

// Byte 0 is the lowest byte of a quadlet. The text "ab" is therefore the quadlet 0x00006261, which
// read() sends as 00 00 62 61.
std::vector<uint8_t> SimFlashLoader::data_bytes(uint32_t first_byte, uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t byte = first_byte + i;
        out[i] = uint8_t(block_[kDataQuadlet + byte / 4] >> (8 * (byte % 4)));
    }
    return out;
}

void SimFlashLoader::set_data_bytes(uint32_t first_byte, std::span<const uint8_t> bytes) {
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        const uint32_t byte = first_byte + i;
        uint32_t& quadlet = block_[kDataQuadlet + byte / 4];
        const uint32_t shift = 8 * (byte % 4);
        // Replaces one byte and keeps the other three. Byte 5, for example, is bits 8 to 15 of
        // quadlet 1.
        quadlet = (quadlet & ~(0xFFu << shift)) | uint32_t(bytes[i]) << shift;
    }
}

std::string SimFlashLoader::data_text(uint32_t first_quadlet, uint32_t quadlets) const {
    const std::vector<uint8_t> bytes = data_bytes(first_quadlet * 4, quadlets * 4);
    // Without a NUL the text is the whole field, which lets a name use all its characters.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return std::string(bytes.begin(), end);
}

void SimFlashLoader::set_data_text(uint32_t first_quadlet, uint32_t quadlets,
                                   const std::string& text) {
    // The whole field is rewritten: a short text is padded with zeros, covering an older one, and
    // a long text is cut. A text that just fits has no NUL.
    std::vector<uint8_t> bytes(quadlets * 4, 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), bytes.size()), bytes.begin());
    set_data_bytes(first_quadlet * 4, bytes);
}

} // namespace olbin::sim
