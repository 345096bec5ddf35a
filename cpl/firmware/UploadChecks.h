// The decisions of the two firmware pages before an upload: which questions are asked, which
// alert ends it, and which flash steps replace a sector afterwards. No components, so tests run
// the whole table without a display.
#pragma once

#include "firmware/FirmwareIdentity.h"

#include <functional>

/** Asks a question with OK and Cancel; true for OK. */
using AskQuestion = std::function<bool(const juce::String& text)>;

/** The outcome of an upload's checks: upload, or stop (with an alert when alert is not empty). */
struct UploadDecision
{
    bool upload = false;
    juce::String alert;
    /** Utilities page: a sector of that name was in the table. */
    bool sectorExists = false;
};

/** The three compatibility questions in order; false when one is cancelled. warned is set when
    any was asked. */
bool askCompatibility(const FirmwareIdentity& file, const FirmwareIdentity& running, const AskQuestion& ask,
                      bool& warned);

/** What the "Firmware Loader" page needs to decide. */
struct LoaderUploadInput
{
    bool fileExists = false;
    bool hasDevice = false;
    juce::String sectorName;
    std::vector<FlashSector> sectors;
    FirmwareIdentity file;
    FirmwareIdentity running;
    bool allowLoadAfterWarning = false;
};

UploadDecision decideLoaderUpload(const LoaderUploadInput& input, const AskQuestion& ask);

/** What the "Firmware Utils" page needs to decide. */
struct UtilitiesUploadInput
{
    bool fileExists = false;
    bool hasDevice = false;
    juce::int64 fileSize = 0;
    juce::String name; // the sector name field's text
    std::vector<FlashSector> sectors;
    FirmwareIdentity file;
    FirmwareIdentity running;
};

/** Files up to this size are uploaded without compatibility questions on the utilities page. */
inline constexpr juce::int64 smallFirmwareBytes = 0x20000;

UploadDecision decideUtilitiesUpload(const UtilitiesUploadInput& input, const AskQuestion& ask);

/** The names no upload or delete may touch on the utilities page ("redboot" only with care). */
bool isRedboot(const juce::String& name);
bool isProtectedArea(const juce::String& name); // "redboot config" or "fis directory"

/** The flash steps that follow a successful upload. */
struct ReplacementSteps
{
    bool deleteFirst = false;
    bool create = true;
};

/** Capability bit 0: the loader's create replaces an image of the same name itself. */
ReplacementSteps replacementSteps(bool sectorExists, juce::uint32 loaderCaps);

/** The alert of a create that failed after its sector was deleted. */
juce::String deletedButNotCreatedText(const juce::String& sectorName);

/** The delete alert's texts for the utilities page: empty when the delete may be asked. */
struct DeleteRefusal
{
    juce::String title;
    juce::String text;
};
DeleteRefusal refuseDelete(const juce::String& name);
