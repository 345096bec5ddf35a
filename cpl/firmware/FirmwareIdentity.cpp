/*
 * Turns version words, unique ids and file records into comparable identities and display text,
 * and lists a device's flash images. Files and devices both go through setVersion, and so does the
 * displayed version text, so all of them split a version in the same way.
 */
#include "firmware/FirmwareIdentity.h"

#include "pal/device.h"
#include "pal/exceptions.h"

#include <cstring>

using namespace pelm::vorl;

// For 0x12345678 this gives major 18, minor 3, sub 4 and build 22136. The top three bits are
// dropped.
void FirmwareIdentity::setVersion(juce::uint32 version) noexcept
{
    major = (version >> 24) & 0x1F;
    minor = (version >> 20) & 0xF;
    sub = (version >> 16) & 0xF;
    build = version & 0xFFFF;
}

FirmwareIdentity FirmwareIdentity::ofFile(const pelm::vorl::FL_GET_APP_INFO_RETURN& record) noexcept
{
    FirmwareIdentity identity;
    identity.vendorId = record.vendor_id;
    identity.productId = record.product_id;
    identity.setVersion(record.app_version);
    return identity;
}

FirmwareIdentity FirmwareIdentity::ofDevice(juce::uint64 guid, juce::uint32 appVersion) noexcept
{
    FirmwareIdentity identity;
    // The vendor is the top 24 bits and the product the top ten bits of the lower half; bits 32 to
    // 39 go into neither. 0x0011220405400000 gives vendor 0x1122 and product 0x15.
    identity.vendorId = static_cast<juce::uint32>(guid >> 40);
    identity.productId = static_cast<juce::uint32>(guid & 0xFFFFFFFFu) >> 22;
    identity.setVersion(appVersion);
    return identity;
}

namespace
{
juce::String versionText(juce::uint32 version)
{
    FirmwareIdentity parts;
    parts.setVersion(version);
    return juce::String(parts.major) + "." + juce::String(parts.minor) + "." + juce::String(parts.sub) + "."
         + juce::String(parts.build);
}
} // namespace

juce::String describeFirmware(juce::uint32 vendorId, juce::uint32 productId, juce::uint32 sdkVersion,
                              juce::uint32 appVersion, const juce::String& separator)
{
    // Vendor and product are printed in hexadecimal, the version parts in decimal.
    return "Vendor:" + juce::String::toHexString(static_cast<int>(vendorId)) + ", Product:"
         + juce::String::toHexString(static_cast<int>(productId)) + ", SDK: " + versionText(sdkVersion) + separator
         + "app: " + versionText(appVersion);
}

juce::String formatUniqueId(juce::uint64 guid)
{
    return juce::String::formatted("%08X%08X", static_cast<unsigned>(guid >> 32), static_cast<unsigned>(guid & 0xFFFFFFFFu));
}

std::vector<FlashSector> readFlashSectors(event_device& device)
{
    std::vector<FlashSector> sectors;
    uint32_t descriptor[kFlashDescriptorQuadlets];
    for (uint32_t index = 0;; ++index)
    {
        // Cleared for each image, so a word the call leaves unwritten reads as 0 and not as the
        // previous image's value.
        std::memset(descriptor, 0, sizeof(descriptor));
        // The first index without an image ends the list; if that is index 0, the list is empty.
        if (!device.image_info(index, descriptor))
            break;
        const char* name = reinterpret_cast<const char*>(&descriptor[kDescriptorName]);
        FlashSector sector;
        // The length is bounded because a name that fills its whole field has no terminating zero.
        sector.name = juce::String::fromUTF8(name, static_cast<int>(strnlen(name, kFlashImageNameBytes)));
        sector.flashAddr = descriptor[kDescriptorFlashAddress];
        sector.memoryAddr = descriptor[kDescriptorMemoryAddress];
        sector.length = descriptor[kDescriptorLength];
        sector.entryPoint = descriptor[kDescriptorEntryPoint];
        sectors.push_back(sector);
    }
    return sectors;
}

bool hasSector(const std::vector<FlashSector>& sectors, const juce::String& name)
{
    for (const auto& sector : sectors)
        if (sector.name == name)
            return true;
    return false;
}

FirmwareFileInfo readFirmwareFileInfo(const juce::File& file, const juce::String& separator)
{
    try
    {
        const auto record = pelm::vorl::device::firmware_info(file.getFullPathName().toStdString());
        return {FirmwareIdentity::ofFile(record),
                "File info: "
                    + describeFirmware(record.vendor_id, record.product_id, record.sdk_version, record.app_version,
                                       separator)};
    }
    catch (const pelm::exception::base&)
    {
        // The empty identity has zero in each field. Exceptions of other types pass through to the
        // caller.
        return {{}, "File info: unknown image version info"};
    }
}
