// What the firmware pages know of a firmware: who made it for which product, and its versions;
// and the device's flash images as the pages list them.
#pragma once

#include "pal/event_device.h"

#include <juce_core/juce_core.h>

#include <vector>

/** A vendor, a product and an application version split into its four parts. */
struct FirmwareIdentity
{
    juce::uint32 vendorId = 0;
    juce::uint32 productId = 0;
    juce::uint32 major = 0;
    juce::uint32 minor = 0;
    juce::uint32 sub = 0;
    juce::uint32 build = 0;

    /** Stores the parts of a version word (bits 24-28, 20-23, 16-19, 0-15). */
    void setVersion(juce::uint32 version) noexcept;

    /** The identity a firmware file declares in its application record. */
    static FirmwareIdentity ofFile(const pelm::vorl::FL_GET_APP_INFO_RETURN& record) noexcept;
    /** The identity of a device: vendor and product from its unique id, the running version. */
    static FirmwareIdentity ofDevice(juce::uint64 guid, juce::uint32 appVersion) noexcept;
};

/** "Vendor:%x, Product:%x, SDK: a.b.c.d" + separator + "app: a.b.c.d". */
juce::String describeFirmware(juce::uint32 vendorId, juce::uint32 productId, juce::uint32 sdkVersion,
                              juce::uint32 appVersion, const juce::String& separator);

/** What a page shows of a chosen firmware file: the identity its record declares and the
    "File info: " text (describeFirmware with separator), or an empty identity and "File info:
    unknown image version info" when the file has no readable record. */
struct FirmwareFileInfo
{
    FirmwareIdentity identity;
    juce::String text;
};
FirmwareFileInfo readFirmwareFileInfo(const juce::File& file, const juce::String& separator);

/** "%08X%08X" of the upper and lower halves of a unique id. */
juce::String formatUniqueId(juce::uint64 guid);

/** One flash image of a device. */
struct FlashSector
{
    juce::String name;
    juce::uint32 flashAddr = 0;
    juce::uint32 memoryAddr = 0;
    juce::uint32 length = 0;
    juce::uint32 entryPoint = 0;
};

/** The device's images in flash order, read through the flash loader until it answers no more.
    Message thread; takes base_lock per transfer. */
std::vector<FlashSector> readFlashSectors(event_device& device);

/** True when a sector of exactly this name (case-sensitive) is listed. */
bool hasSector(const std::vector<FlashSector>& sectors, const juce::String& name);
