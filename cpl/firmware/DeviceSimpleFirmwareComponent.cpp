/*
 * Updates a device's firmware with one button, taking the target image name from the stored
 * defaults and not from the user. setDevice records the running identity, the target name and the
 * image list, and a file choice records the file's identity; upload() hands these to the checks
 * and transfers the file. replace() then deletes the old image where needed, creates the new one
 * and resets the device. A failed step ends the sequence, so the reset is reached after a
 * successful creation.
 */
#include "firmware/DeviceSimpleFirmwareComponent.h"

#include "dialogs/Dialogs.h"
#include "firmware/FWProgressBackgroundThread.h"
#include "firmware/UploadChecks.h"
#include "mixer/ColourIds.h"
#include "settings/DefaultsHolder.h"

using namespace pelm::vorl;

namespace
{
const juce::String uploadTitle = "File Upload";

bool askOkCancel(const juce::String& text)
{
    return Dialogs::ask(uploadTitle, text, {"OK", "Cancel"}) == 0;
}
} // namespace

DeviceSimpleFirmwareComponent::DeviceSimpleFirmwareComponent()
{
    setName("Device Simple Firmware");
    // Read once for the page's lifetime, while sectorName is looked up again for each device.
    allowLoadAfterWarning = readDefaultBool("allowLoadAfterWarning");
    sectorName = readDefaultText("defaultFrmwSector");
    sectorNameLabel.setText("Replacing firmware application: " + sectorName, juce::dontSendNotification);

    uploadButton.setButtonText("upload");
    detailsToggle.setName("Show details button");
    uploadFileLabel.setEditable(false);
    for (auto* label : {&instrLabel, &infoLabel, &uploadFileLabel, &sectorNameLabel, &runningInfoLabel, &fileInfoLabel})
        label->setFont(juce::Font(15.0f));
    instrLabel.setJustificationType(juce::Justification::centredLeft);
    infoLabel.setJustificationType(juce::Justification::centred);
    uploadFileLabel.setJustificationType(juce::Justification::centredLeft);
    sectorNameLabel.setJustificationType(juce::Justification::centredLeft);
    runningInfoLabel.setJustificationType(juce::Justification::topLeft);
    fileInfoLabel.setJustificationType(juce::Justification::topLeft);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &instrLabel, &infoLabel, &uploadFileLabel, &fileChooser, &uploadButton, &detailsToggle})
        addAndMakeVisible(child);
    // Added hidden, to be shown by the details toggle. The group comes first so that the labels
    // lie on top of it.
    for (juce::Component* child :
         std::initializer_list<juce::Component*>{&detailsGroup, &sectorNameLabel, &runningInfoLabel, &fileInfoLabel})
        addChildComponent(child);

    fileChooser.addListener(this);
    uploadButton.addListener(this);
    detailsToggle.addListener(this);
    setEnabled(false);
    lookAndFeelChanged();
}

DeviceSimpleFirmwareComponent::~DeviceSimpleFirmwareComponent()
{
    // Left before the cancel, so a late notification cannot queue a new update once the pending
    // one is removed.
    leaveSubject(*this);
    cancelPendingUpdate();
}

// The order matters: refreshRunningInfo reads the guid and device that followDevice sets.
void DeviceSimpleFirmwareComponent::setDevice(juce::uint64 newGuid, const pelm::vorl::reference<event_bus>& bus)
{
    followDevice(newGuid, bus);
    refreshRunningInfo();
}

void DeviceSimpleFirmwareComponent::refreshRunningInfo()
{
    // Emptied before the early return, so without a device the checks are not given the previous
    // device's images.
    sectors.clear();
    const auto device = followed();
    const auto id = currentGuid();
    if (id == 0 || device.empty())
        return;
    runningInfo = FirmwareIdentity::ofDevice(id, device->m_app_info.app_version);
    // The key holds the product id padded to four digits: product 7 looks up "frmwSector0007". A
    // product without an entry of its own falls back to the general default.
    sectorName = readDefaultText(juce::String::formatted("frmwSector%04d", static_cast<int>(runningInfo.productId)));
    if (sectorName.isEmpty())
        sectorName = readDefaultText("defaultFrmwSector");
    sectorNameLabel.setText("Replacing firmware application: " + sectorName, juce::dontSendNotification);
    runningInfoLabel.setText("Running info: "
                                 + describeFirmware(runningInfo.vendorId, runningInfo.productId,
                                                    device->m_app_info.sdk_version, device->m_app_info.app_version, "\n "),
                             juce::dontSendNotification);
    sectors = readFlashSectors(*device);
}

// Enables the page and names the device, or disables it when the guid is 0. The running info label
// is filled by refreshRunningInfo; here it is just reset when the device goes.
void DeviceSimpleFirmwareComponent::handleAsyncUpdate()
{
    const auto [id, name] = followedSnapshot();
    if (id != 0)
    {
        setEnabled(true);
        infoLabel.setText("Nickname: " + name + "\nUnique Id: " + formatUniqueId(id), juce::dontSendNotification);
    }
    else
    {
        infoLabel.setText("Device not selected.", juce::dontSendNotification);
        runningInfoLabel.setText("Running info: n/a", juce::dontSendNotification);
        setEnabled(false);
    }
}

void DeviceSimpleFirmwareComponent::filenameComponentChanged(juce::FilenameComponent*)
{
    chosenFile = fileChooser.getCurrentFile();
    // What the checks compare must be this file's, so an unreadable one reads as unknown.
    fileInfo = {};
    if (!chosenFile.existsAsFile())
    {
        fileInfoLabel.setText("File info: file not selected", juce::dontSendNotification);
        return;
    }
    // With no device the file is left unread, so its identity stays unknown and the label
    // unchanged.
    if (followed().empty())
        return;
    const auto read = readFirmwareFileInfo(chosenFile, "\n ");
    fileInfo = read.identity;
    fileInfoLabel.setText(read.text, juce::dontSendNotification);
}

void DeviceSimpleFirmwareComponent::buttonClicked(juce::Button* button)
{
    if (button == &detailsToggle)
    {
        const bool show = detailsToggle.getToggleState();
        // These are the same four components the constructor added hidden; a new detail has to be
        // put in both lists.
        for (juce::Component* child :
             std::initializer_list<juce::Component*>{&detailsGroup, &sectorNameLabel, &runningInfoLabel, &fileInfoLabel})
            child->setVisible(show);
    }
    else if (button == &uploadButton)
        upload();
}

// Passes the stored file, device and sector data to decideLoaderUpload, which can question the
// user through askOkCancel. Its alert is shown even when the upload may proceed.
void DeviceSimpleFirmwareComponent::upload()
{
    const auto device = followed();
    LoaderUploadInput input;
    input.fileExists = chosenFile.existsAsFile();
    input.hasDevice = !device.empty();
    input.sectorName = sectorName;
    input.sectors = sectors;
    input.file = fileInfo;
    input.running = runningInfo;
    input.allowLoadAfterWarning = allowLoadAfterWarning;
    const auto decision = decideLoaderUpload(input, askOkCancel);
    if (decision.alert.isNotEmpty())
        Dialogs::showMessage(uploadTitle, decision.alert);
    if (!decision.upload)
        return;

    FWProgressBackgroundThread thread(FL_OP_UPLOAD, chosenFile.getFullPathName(), sectorName, 0, device, false);
    thread.addActionListener(this);
    // Must be set before the run: the success message may arrive during it, and replace() returns
    // at once without the flag.
    replacementPending = true;
    const bool uploaded = thread.runOperation();
    thread.removeActionListener(this);
    // The upload's message is lost when it arrives after the thread is gone: replace here then.
    if (uploaded)
        replace();
    // Needed after a failed transfer, when replace() has not cleared the flag and a later message
    // could otherwise start it.
    replacementPending = false;
}

// Installs the transferred file as the target image and restarts the device. Both the success
// message and upload() call it; the flag lets the first call through.
void DeviceSimpleFirmwareComponent::replace()
{
    const auto device = followed();
    if (!replacementPending || device.empty() || !chosenFile.existsAsFile())
        return;
    // Cleared before the operations start, so the other caller cannot enter while they run.
    replacementPending = false;
    // The image is taken to exist already, so whether it is deleted first depends on the loader's
    // capabilities alone.
    const auto steps = replacementSteps(true, device->m_loader_caps);
    if (steps.deleteFirst)
    {
        FWProgressBackgroundThread remove(FL_OP_IMAGE_DELETE, {}, sectorName, 0, device, false);
        // A failed delete stops here, before anything is created or the device is reset.
        if (!remove.runOperation())
            return;
    }
    FWProgressBackgroundThread create(FL_OP_IMAGE_CREATE, {}, sectorName,
                                      static_cast<juce::uint32>(chosenFile.getSize()), device, true);
    // The old image is gone by now, so a failure here means more than a failed write, and the text
    // says so.
    if (steps.deleteFirst)
        create.setFailureText(deletedButNotCreatedText(sectorName));
    // Without a new image there must be no reset, or the device would restart without the firmware
    // just meant for it.
    if (!create.runOperation())
        return;
    // The reset can throw; catching it here keeps the exception out of the message loop. The text
    // shown is the one for an internal error, whatever was caught.
    try
    {
        device->reset();
    }
    catch (const pelm::exception::base&)
    {
        Dialogs::showMessage(uploadTitle, FWProgressBackgroundThread::failureTextFor(pelm::vorl::xptn_internal()));
    }
}

// The success message starts the replacement. A nickname notice stores the new name and updates
// the labels directly, with "Unknown" standing in when the device has gone.
void DeviceSimpleFirmwareComponent::actionListenerCallback(const juce::String& message)
{
    if (message == "fw upload success")
        replace();
    else if (message == "nickname changed")
    {
        const auto device = followed();
        const auto text = device.empty() ? juce::String("Unknown") : juce::String::fromUTF8(device->nickname_text().c_str());
        {
            // Held for the assignment alone: the device has been read before it, and the refresh
            // comes after its release.
            const juce::ScopedLock lock(pageLock);
            nickname = text;
        }
        handleAsyncUpdate();
    }
}

void DeviceSimpleFirmwareComponent::resized()
{
    const int w = getWidth();
    instrLabel.setBounds(40, 10, w - 20, 24);
    infoLabel.setBounds(30, 40, w - 60, 40);
    uploadFileLabel.setBounds(10, 83, 112, 24);
    fileChooser.setBounds(10, 110, w - 20, 24);
    uploadButton.setBounds(280, 146, 90, 24);
    detailsToggle.setBounds(80, 146, 100, 24);
    // The frame ends at 173 + 128 = 301 and the last label inside it at 252 + 44 = 296, so taller
    // details need a taller frame.
    detailsGroup.setBounds(3, 173, w - 6, 128);
    sectorNameLabel.setBounds(20, 192, w - 40, 22);
    runningInfoLabel.setBounds(20, 217, w - 40, 44);
    fileInfoLabel.setBounds(20, 252, w - 40, 44);
}

// Run again on resize and when brought to front, because the look-and-feel comes from the parents
// and may differ from the one seen in the constructor.
void DeviceSimpleFirmwareComponent::lookAndFeelChanged()
{
    const auto base = findColour(::ColourIds::DeviceTabArea);
    const auto text = base.contrasting(1.0f);
    for (auto* label : {&instrLabel, &infoLabel, &uploadFileLabel, &sectorNameLabel, &runningInfoLabel, &fileInfoLabel})
    {
        label->setColour(juce::Label::backgroundColourId, base);
        label->setColour(juce::Label::textColourId, text);
    }
    detailsToggle.setColour(juce::ToggleButton::textColourId, text);
    detailsGroup.setColour(juce::GroupComponent::textColourId, text);
    // The outline takes the text editor's background colour, which sets the device box apart from
    // the page.
    infoLabel.setColour(juce::Label::outlineColourId, getLookAndFeel().findColour(juce::TextEditor::backgroundColourId));
}

void DeviceSimpleFirmwareComponent::broughtToFront()
{
    lookAndFeelChanged();
}
