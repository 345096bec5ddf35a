/*
 * Decides whether a chosen firmware file may be flashed and, for the utilities page, whether a
 * sector may be deleted. Both upload deciders check the file and the sector name, put their
 * questions through the caller's AskQuestion, and return at the first failure or Cancel. Nothing
 * is kept between calls: the inputs arrive in a struct and the outcome leaves in an
 * UploadDecision.
 */
#include "firmware/UploadChecks.h"

namespace
{
const juce::String compatibilityNote = "\n\nCompatibility with this firmware file cannot be guaranteed.\n\nContinue?";
const juce::String fileNotFound = "File not found.\n\nPlease choose a file to upload to flash.\n\n";
const juce::String noSectorName = "Please select a sector or enter a sector name.\n\n";

// Leaves upload and sectorExists false. Called without a text it ends the upload silently, as
// after a Cancel or when there is no device.
UploadDecision stop(const juce::String& alert = {})
{
    UploadDecision decision;
    decision.alert = alert;
    return decision;
}
} // namespace

bool askCompatibility(const FirmwareIdentity& file, const FirmwareIdentity& running, const AskQuestion& ask,
                      bool& warned)
{
    // Sets warned before asking, so a cancelled question counts too. Nothing here resets warned,
    // so the caller must start it at false.
    auto question = [&](const juce::String& text) {
        warned = true;
        return ask(text);
    };
    if (file.vendorId == 0)
    {
        if (!question("Cannot determine manufacturer information from selected file." + compatibilityNote))
            return false;
    }
    else if (file.vendorId != running.vendorId)
    {
        if (!question("Manufacturer information from selected file does not match the device." + compatibilityNote))
            return false;
    }
    if (file.productId != running.productId
        && !question("Product ID information from selected file does not match the device." + compatibilityNote))
        return false;
    // The major number decides first: file 2.9 on running 3.1 is older, 3.1 on 3.0 is not, and
    // equal versions ask nothing.
    const bool older = file.major < running.major || (file.major == running.major && file.minor < running.minor);
    if (older && !question("Firmware is older than the current running version.\n\nContinue?"))
        return false;
    return true;
}

UploadDecision decideLoaderUpload(const LoaderUploadInput& input, const AskQuestion& ask)
{
    if (!input.fileExists)
        return stop(fileNotFound);
    if (!input.hasDevice)
        return stop();
    if (!hasSector(input.sectors, input.sectorName))
        return stop("Sector not found: " + input.sectorName + "\n\nThe utility cannot update your firmware application.");
    bool warned = false;
    if (!askCompatibility(input.file, input.running, ask, warned))
        return stop();
    // Reached only after OK to each question asked, so this setting can still refuse what the user
    // has accepted.
    if (warned && !input.allowLoadAfterWarning)
        return stop("This utility does not allow upload after the previous warnings.\n\nUpload cancelled.");
    UploadDecision decision;
    decision.upload = true;
    decision.sectorExists = true;
    return decision;
}

bool isRedboot(const juce::String& name)
{
    return name.equalsIgnoreCase("redboot");
}

// decideUtilitiesUpload compares these two names itself to give each its own alert, so a name
// added here must be added there too.
bool isProtectedArea(const juce::String& name)
{
    return name.equalsIgnoreCase("redboot config") || name.equalsIgnoreCase("fis directory");
}

UploadDecision decideUtilitiesUpload(const UtilitiesUploadInput& input, const AskQuestion& ask)
{
    if (!input.fileExists)
        return stop(fileNotFound);
    if (input.name.isEmpty())
        return stop(noSectorName);
    UploadDecision decision;
    if (isRedboot(input.name))
    {
        if (!ask("Confirm overwriting the boot sector with a new (ROM-able) RedBoot image.\n\n"
                 "Using an incorrect file here will make your device inoperable."))
            return stop();
    }
    else if (input.name.equalsIgnoreCase("redboot config"))
        return stop("Overwriting of Redboot config area not allowed.");
    else if (input.name.equalsIgnoreCase("fis directory"))
        return stop("Overwriting of FIS directory not allowed.");
    else
    {
        if (!input.hasDevice)
            return stop();
        decision.sectorExists = hasSector(input.sectors, input.name);
        if (decision.sectorExists && !ask("Confirm overwriting sector: " + input.name))
            return stop();
    }
    // The limit itself is exempt: 131072 bytes ask nothing, 131073 bytes do. The call needs
    // warned, but its value is not used afterwards, so accepted warnings do not block the upload
    // on this page.
    if (input.fileSize > smallFirmwareBytes)
    {
        bool warned = false;
        if (!askCompatibility(input.file, input.running, ask, warned))
            return stop();
    }
    // The RedBoot branch has not checked for a device, so without one it ends here with upload
    // false and no alert.
    decision.upload = input.hasDevice;
    return decision;
}

ReplacementSteps replacementSteps(bool sectorExists, juce::uint32 loaderCaps)
{
    ReplacementSteps steps;
    // For an existing sector, caps 2 has bit 0 clear and deletes first, while caps 3 does not. A
    // sector that does not exist is not deleted whatever the caps.
    steps.deleteFirst = sectorExists && (loaderCaps & 1u) == 0;
    return steps;
}

juce::String deletedButNotCreatedText(const juce::String& sectorName)
{
    return "The firmware sector " + sectorName
         + " was deleted but could not be created again. Do not reset or switch off the device; upload the firmware again.";
}

DeleteRefusal refuseDelete(const juce::String& name)
{
    if (name.isEmpty())
        return {"File Upload", noSectorName};
    if (isRedboot(name))
        return {"File Upload", "Deletion of this sector is prohibited.\n\nIf you want to replace the RedBoot flash sector "
                               "file, use the\nupload feature and provide a (ROM-able) RedBoot image."};
    if (isProtectedArea(name))
        return {"Delete Sector", "Deletion of this sector is prohibited."};
    return {};
}
