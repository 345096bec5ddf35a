// The flash loader of a VORL device: its command block in the register space, the operation
// codes with their parameter and result layouts, the progress word, the firmware application
// record and the two markers by which a firmware file carries that record.
//
// The block is made of big-endian quadlets like the rest of the space. Texts and data bytes go
// through the same quadlet conversion: a host reads each quadlet into a host-order word, and the
// bytes of those words in host (little-endian) memory order are the text or the data. Header
// only, no state; used by the control panel's device layer and by the simulated firmware.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelm::vorl {

// FL_BLOCK: byte offsets from the start of the register space.
inline constexpr uint32_t kFlashBlockOffset = 0x100000;
inline constexpr uint32_t kFlashBlockBytes = 4188;
inline constexpr uint32_t kFlashOpcodeOffset = kFlashBlockOffset + 0x04;
inline constexpr uint32_t kFlashErrorOffset = kFlashBlockOffset + 0x08;
inline constexpr uint32_t kFlashProgressOffset = kFlashBlockOffset + 0x0C;
inline constexpr uint32_t kFlashCapsOffset = kFlashBlockOffset + 0x10;
inline constexpr uint32_t kFlashDataOffset = kFlashBlockOffset + 0x2C;
inline constexpr uint32_t kFlashDataBytes = 4144;
// FL_OP_MEMORY_READ answers its bytes two quadlets into the data area.
inline constexpr uint32_t kFlashReadDataOffset = kFlashBlockOffset + 0x34;
static_assert(kFlashDataOffset + kFlashDataBytes == kFlashBlockOffset + kFlashBlockBytes);

// Bit 31 of the opcode quadlet: set by the host to start an operation, cleared by the device
// when it is done.
inline constexpr uint32_t FL_OP_EXECUTE = 0x80000000;

enum FL_OP_ENUM : uint32_t {
    FL_OP_IMAGE_INFO = 0,
    FL_OP_IMAGE_DELETE = 1,
    FL_OP_IMAGE_CREATE = 2,
    FL_OP_UPLOAD = 3,
    FL_OP_UPLOAD_VERIFY = 4,
    FL_OP_RESET = 5,
    FL_OP_TEST = 6,
    FL_OP_FLASH_INFO = 7,
    FL_OP_MEMORY_READ = 8,
    FL_OP_VERSION_INFO = 10,
    FL_OP_APP_INFO = 12,
};

// FL_PROGRESS: bit 31 valid, bits 24-27 the next step's time-out in seconds, bits 12-23 the
// total, bits 0-11 the current count.
inline constexpr uint32_t kFlashProgressValid = 0x80000000;
inline constexpr uint32_t kFlashProgressTimeoutShift = 24;
inline constexpr uint32_t kFlashProgressTimeoutMask = 0xF;
inline constexpr uint32_t kFlashProgressTotalShift = 12;
inline constexpr uint32_t kFlashProgressCountMask = 0xFFF;

// Sizes of the operations' parameters and results, in bytes and quadlets.
inline constexpr uint32_t kFlashImageNameBytes = 16;
inline constexpr uint32_t kFlashImageNameQuadlets = kFlashImageNameBytes / 4;
inline constexpr uint32_t kFlashCreateQuadlets = 28;
inline constexpr uint32_t kFlashUploadChunkBytes = 1024;
// Offset and length quadlets in front of an upload chunk's bytes.
inline constexpr uint32_t kFlashUploadHeaderBytes = 8;
inline constexpr uint32_t kFlashMemoryReadBytes = 4000;
inline constexpr uint32_t kFlashMemoryReadQuadlets = kFlashMemoryReadBytes / 4;
inline constexpr uint32_t kFlashTestQuadlets = 3;
inline constexpr uint32_t kFlashTestCommand = 10;
inline constexpr uint32_t kFlashInfoQuadlets = 4;
inline constexpr uint32_t kFlashVersionQuadlets = 7;
static_assert(kFlashUploadHeaderBytes + kFlashUploadChunkBytes <= kFlashDataBytes);
static_assert(kFlashReadDataOffset + kFlashMemoryReadBytes <=
              kFlashBlockOffset + kFlashBlockBytes);

// Image descriptor: the result of FL_OP_IMAGE_INFO, by quadlet.
inline constexpr uint32_t kFlashDescriptorQuadlets = 46;
enum FlashDescriptorQuadlet : uint32_t {
    kDescriptorName = 0,          // 4 quadlets of text
    kDescriptorFlashAddress = 4,
    kDescriptorMemoryAddress = 5,
    kDescriptorEntryPoint = 7,
    kDescriptorLength = 8,
    kDescriptorWord = 10,
    kDescriptorSdkMajor = 11,
    kDescriptorSdkMinor = 12,
    kDescriptorText1 = 14,        // 16 quadlets of text
    kDescriptorText2 = 30,        // 16 quadlets of text
};
inline constexpr uint32_t kDescriptorTextQuadlets = 16;
static_assert(kDescriptorText2 + kDescriptorTextQuadlets == kFlashDescriptorQuadlets);

// Version record of an old loader (FL_OP_VERSION_INFO), by quadlet: the vendor id as
// hexadecimal text from byte 4 up to byte 11.
enum FlashVersionQuadlet : uint32_t {
    kVersionProductId = 0,
    kVersionVendorText = 1,
    kVersionAppMajor = 3,
    kVersionAppMinor = 4,
};
inline constexpr uint32_t kVersionVendorTextBytes = 8;

// The running firmware's identity, and the record a firmware file carries.
struct FL_GET_APP_INFO_RETURN {
    uint32_t sdk_version;
    uint32_t app_version;
    uint32_t vendor_id;
    uint32_t product_id;
    char text1[64];
    char text2[64];
    uint32_t word;
};
static_assert(sizeof(FL_GET_APP_INFO_RETURN) == 148);
static_assert(offsetof(FL_GET_APP_INFO_RETURN, text1) == 16);
static_assert(offsetof(FL_GET_APP_INFO_RETURN, text2) == 80);
static_assert(offsetof(FL_GET_APP_INFO_RETURN, word) == 144);
inline constexpr uint32_t kAppInfoQuadlets = sizeof(FL_GET_APP_INFO_RETURN) / 4;
static_assert(kAppInfoQuadlets == 37);

// Firmware file markers. The binary record follows the marker and one separating byte: its
// first 144 bytes, in the file's (little-endian) byte order. The text record starts at the
// marker's first byte; its hexadecimal fields (without "0x", each NUL-terminated) start at the
// byte offsets below and the record is 67 bytes long.
inline constexpr char kFW_APP_INFO_MARKER[] = "B3F35591-997E-43dc-92BC-0904EFE8BC2B";
inline constexpr char kFW_APP_INFO_TEXT_MARKER[] = "56448A3A-77AB-4631-A34D-5CD917EE4B24";
inline constexpr size_t kFirmwareMarkerChars = sizeof(kFW_APP_INFO_MARKER) - 1;
static_assert(kFirmwareMarkerChars == 36);
static_assert(sizeof(kFW_APP_INFO_TEXT_MARKER) - 1 == kFirmwareMarkerChars);
inline constexpr size_t kBinaryRecordSkip = kFirmwareMarkerChars + 1;
inline constexpr size_t kBinaryRecordBytes = offsetof(FL_GET_APP_INFO_RETURN, word);
inline constexpr size_t kTextRecordBytes = 67;
enum TextRecordField : size_t {
    kTextSdkMajor = 36,
    kTextSdkMinor = 41,
    kTextVendorId = 46,
    kTextProductId = 53,
    kTextAppMajor = 57,
    kTextAppMinor = 62,
};

// Packing of the version words of a record: major in bits 24-28, minor in 20-23.
inline constexpr uint32_t kRecordMajorShift = 24;
inline constexpr uint32_t kRecordMinorShift = 20;

} // namespace pelm::vorl
