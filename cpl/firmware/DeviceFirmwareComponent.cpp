/*
 * Lists the images in a device's flash and runs the steps that change or save them. setDevice
 * fills the sector list and the running identity, and picking a row copies its name into the name
 * field; that field, not the selected row, names the target of an upload or delete. An upload
 * transfers the file first, then replace() deletes the old image where needed, creates the new one
 * and reads the list again. The checks work on the list and identities stored by the last refresh
 * and file choice.
 */
#include "firmware/DeviceFirmwareComponent.h"

#include "dialogs/Dialogs.h"
#include "firmware/FWProgressBackgroundThread.h"
#include "firmware/UploadChecks.h"
#include "mixer/ColourIds.h"

using namespace pelm::vorl;

namespace
{
const juce::String uploadTitle = "File Upload";

// True for index 0, "OK". "Cancel" and Escape both give index 1 and so count as a refusal.
bool askOkCancel(const juce::String& title, const juce::String& text)
{
    return Dialogs::ask(title, text, {"OK", "Cancel"}) == 0;
}
} // namespace

DeviceFirmwareComponent::DeviceFirmwareComponent()
{
    setName("Device Firmware Utils");
    for (auto* label : {&runningInfoLabel, &uploadFileLabel, &fileInfoLabel, &sectorNameLabel, &infoLabel})
        label->setFont(juce::Font(15.0f));
    runningInfoLabel.setJustificationType(juce::Justification::topLeft);
    uploadFileLabel.setJustificationType(juce::Justification::centredLeft);
    fileInfoLabel.setJustificationType(juce::Justification::topLeft);
    sectorNameLabel.setJustificationType(juce::Justification::centredLeft);
    infoLabel.setJustificationType(juce::Justification::centredLeft);

    sectorNameField.setMultiLine(false);
    sectorNameField.setReturnKeyStartsNewLine(false);
    sectorNameField.setReadOnly(false);
    sectorNameField.setScrollbarsShown(false);
    sectorNameField.setCaretVisible(true);
    sectorNameField.setPopupMenuEnabled(true);
    sectorNameField.setInputRestrictions(sectorNameChars, sectorNameAllowed);

    uploadButton.setButtonText("upload");
    readDeviceButton.setButtonText("read device");
    resetDeviceButton.setButtonText("reset device");
    deleteSectorButton.setButtonText("delete selected sector");
    downloadButton.setButtonText("download all");

    sectorTable.setOutlineThickness(1);
    sectorTable.setHeaderHeight(20);
    sectorTable.setRowHeight(20);
    auto& header = sectorTable.getHeader();
    const int fixedFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::draggable
                         | juce::TableHeaderComponent::appearsOnColumnMenu;
    // The ids 1 to 5 are the ones cellText switches on, so a new column needs a new id here and a
    // case there.
    header.addColumn("Name", 1, 118, 118, -1, fixedFlags | juce::TableHeaderComponent::resizable);
    header.addColumn("Flash Addr", 2, 80, 60, 80, fixedFlags);
    header.addColumn("Memory Addr", 3, 80, 60, 80, fixedFlags);
    header.addColumn("Length", 4, 80, 60, 60, fixedFlags);
    header.addColumn("Entry Point", 5, 80, 60, 80, fixedFlags);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &runningInfoLabel, &uploadFileLabel, &fileChooser, &fileInfoLabel, &sectorNameLabel, &sectorNameField,
             &uploadButton, &readDeviceButton, &resetDeviceButton, &deleteSectorButton, &downloadButton, &infoLabel,
             &sectorTable})
        addAndMakeVisible(child);
    fileChooser.addListener(this);
    for (auto* button : {&uploadButton, &readDeviceButton, &resetDeviceButton, &deleteSectorButton, &downloadButton})
        button->addListener(this);
    // The first save dialog opens in the working directory; later ones open in the folder last
    // chosen.
    downloadFolder = juce::File::getCurrentWorkingDirectory();
    // The page starts disabled because no device is followed yet; handleAsyncUpdate enables it
    // once there is one.
    setEnabled(false);
    lookAndFeelChanged();
}

DeviceFirmwareComponent::~DeviceFirmwareComponent()
{
    // The subject is left before the pending update is cancelled, so that a late notification
    // cannot queue another one for an object being destroyed.
    leaveSubject(*this);
    cancelPendingUpdate();
    // This object is the table's model, and the table outlives this destructor's body as a member.
    // Without the reset it could call back into a half-destroyed page.
    sectorTable.setModel(nullptr);
}

void DeviceFirmwareComponent::setDevice(juce::uint64 newGuid, const pelm::vorl::reference<event_bus>& bus)
{
    // The device must be followed first, since refreshSectors asks for the current guid and
    // device.
    followDevice(newGuid, bus);
    refreshSectors();
}

void DeviceFirmwareComponent::refreshSectors()
{
    // The old rows go before anything can fail or return, so with no device the table is left
    // empty instead of showing the previous one's images.
    sectors.clear();
    rowCount = 0;
    sectorTable.updateContent();
    const auto id = currentGuid();
    if (id == 0)
        return;
    if (const auto device = followed(); !device.empty())
    {
        runningInfo = FirmwareIdentity::ofDevice(id, device->m_app_info.app_version);
        runningInfoLabel.setText("Running info: "
                                     + describeFirmware(runningInfo.vendorId, runningInfo.productId,
                                                        device->m_app_info.sdk_version, device->m_app_info.app_version, ", "),
                                 juce::dontSendNotification);
        sectors = readFlashSectors(*device);
        rowCount = static_cast<int>(sectors.size());
    }
    // Short lists are padded to six rows: 3 images give 3 filled and 3 blank rows, while 6 or more
    // keep their own count. rowCount can therefore exceed sectors.size(), and code that turns a
    // row into a sector must check the index against the vector.
    if (rowCount <= 5)
        rowCount = 6;
    if (rowCount >= 7)
        sectorTable.getHeader().setSortColumnId(1, true);
    // A selected row number would now point into a different list, and the field could still hold
    // a name from the old one. Both are cleared, so the next upload or delete needs a fresh name.
    sectorTable.deselectAllRows();
    sectorTable.updateContent();
    sectorTable.repaint();
    sectorNameField.setText({}, false);
}

// Brings the enabled state and labels in line with the followed device. It runs on the message
// thread, either as the queued update or called straight from actionListenerCallback. A guid of 0
// means no device: the table is emptied and the whole page disabled, buttons included.
void DeviceFirmwareComponent::handleAsyncUpdate()
{
    const auto [id, name] = followedSnapshot();
    if (id != 0)
    {
        setEnabled(true);
        infoLabel.setText("Nickname: " + name + ",  Unique Id: " + formatUniqueId(id), juce::dontSendNotification);
    }
    else
    {
        infoLabel.setText("Device not selected.", juce::dontSendNotification);
        runningInfoLabel.setText("Running info: n/a", juce::dontSendNotification);
        sectorNameField.setText({}, false);
        rowCount = 0;
        sectorTable.updateContent();
        setEnabled(false);
    }
    sectorNameField.repaint();
}

juce::String DeviceFirmwareComponent::cellText(const FlashSector& sector, int columnId)
{
    // Pads to eight digits, so a length of 4096 reads 0x00001000. The cast gives the format the
    // unsigned int it expects.
    auto hex = [](juce::uint32 value) { return juce::String::formatted("0x%08X", static_cast<unsigned>(value)); };
    switch (columnId)
    {
    case 1: return sector.name;
    case 2: return hex(sector.flashAddr);
    case 3: return hex(sector.memoryAddr);
    case 4: return hex(sector.length);
    case 5: return hex(sector.entryPoint);
    default: return {};
    }
}

// Counts the blank padding rows too, not just the sectors.
int DeviceFirmwareComponent::getNumRows()
{
    return rowCount;
}

void DeviceFirmwareComponent::paintRowBackground(juce::Graphics& g, int row, int, int, bool selected)
{
    g.fillAll(juce::Colour(row % 2 == 0 ? 0xFFC0C0C0 : 0xFFDCDCDC));
    if (selected)
        g.fillAll(juce::Colour(0xFFFFFFFF));
}

// Text is drawn when a device is followed and the row has a sector behind it. The separator on the
// right edge is drawn regardless, so padding rows keep the grid.
void DeviceFirmwareComponent::paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool)
{
    if (!followed().empty() && row >= 0 && static_cast<size_t>(row) < sectors.size())
    {
        g.setColour(juce::Colours::black);
        g.drawText(cellText(sectors[static_cast<size_t>(row)], columnId), 2, 0, width - 4, height,
                   juce::Justification::centredLeft, true);
    }
    g.setColour(juce::Colours::black.withAlpha(0.2f));
    g.fillRect(width - 1, 0, 1, height);
}

void DeviceFirmwareComponent::selectedRowsChanged(int lastRowSelected)
{
    // The field takes the name when the selection changes, never while painting, so what the
    // user types afterwards stays.
    if (lastRowSelected < 0 || static_cast<size_t>(lastRowSelected) >= sectors.size())
        return;
    const auto& name = sectors[static_cast<size_t>(lastRowSelected)].name;
    // A protected area's name is not offered as a target: the field goes empty and shows its
    // prompt instead.
    sectorNameField.setText(isProtectedArea(name) ? juce::String() : name, false);
    triggerAsyncUpdate();
}

void DeviceFirmwareComponent::filenameComponentChanged(juce::FilenameComponent*)
{
    chosenFile = fileChooser.getCurrentFile();
    // Reset before any return, so the upload checks cannot compare the device with the identity of
    // the file chosen before.
    fileInfo = {};
    if (!chosenFile.existsAsFile())
    {
        fileInfoLabel.setText("File info: n/a", juce::dontSendNotification);
        return;
    }
    // Without a device the file is not read: fileInfo stays at its default and the label keeps its
    // text.
    if (followed().empty())
        return;
    const auto read = readFirmwareFileInfo(chosenFile, ", ");
    fileInfo = read.identity;
    fileInfoLabel.setText(read.text, juce::dontSendNotification);
}

// The reset is called directly on the device, while the flash operations go through progress
// threads inside the functions called here.
void DeviceFirmwareComponent::buttonClicked(juce::Button* button)
{
    if (button == &readDeviceButton)
        refreshSectors();
    else if (button == &resetDeviceButton)
    {
        if (const auto device = followed(); !device.empty())
        {
            // A failed reset throws. It is caught here and shown, so it does not escape into
            // JUCE's message loop.
            try
            {
                device->reset();
            }
            catch (const pelm::exception::base& failure)
            {
                Dialogs::showMessage(uploadTitle, FWProgressBackgroundThread::failureTextFor(failure));
            }
        }
    }
    else if (button == &uploadButton)
        upload();
    else if (button == &deleteSectorButton)
        deleteSector();
    else if (button == &downloadButton)
        downloadAll();
}

// Gathers what is known about file, device and name, lets decideUtilitiesUpload judge it, and then
// transfers the file. The decision may ask the user through the callback, and its alert is shown
// whether or not the upload goes ahead.
void DeviceFirmwareComponent::upload()
{
    // Cleared first, so a refused upload leaves no answer from an earlier one behind.
    sectorExists = false;
    const auto device = followed();
    UtilitiesUploadInput input;
    input.fileExists = chosenFile.existsAsFile();
    input.hasDevice = !device.empty();
    input.fileSize = input.fileExists ? chosenFile.getSize() : 0;
    input.name = sectorNameField.getText();
    input.sectors = sectors;
    input.file = fileInfo;
    input.running = runningInfo;
    const auto decision = decideUtilitiesUpload(input, [](const juce::String& text) { return askOkCancel(uploadTitle, text); });
    if (decision.alert.isNotEmpty())
        Dialogs::showMessage(uploadTitle, decision.alert);
    if (!decision.upload)
        return;
    sectorExists = decision.sectorExists;

    FWProgressBackgroundThread thread(FL_OP_UPLOAD, chosenFile.getFullPathName(), input.name, 0, device, false);
    thread.addActionListener(this);
    // Set before the run, because the success message can arrive while runOperation is still busy
    // and replace() ignores calls without this flag. Whichever comes first, the message or the
    // return value, does the replacement; the other finds the flag cleared.
    replacementPending = true;
    const bool uploaded = thread.runOperation();
    thread.removeActionListener(this);
    if (uploaded)
        replace();
    // After a failed upload the flag is still set; clearing it keeps a stray message from starting
    // a replacement.
    replacementPending = false;
}

// Turns the transferred file into the named image. It can be reached twice for one upload, by
// message and by return value, and does its work once.
void DeviceFirmwareComponent::replace()
{
    const auto device = followed();
    if (!replacementPending || device.empty() || !chosenFile.existsAsFile())
        return;
    // Cleared before the first step, so a second call arriving while these operations run returns
    // at once.
    replacementPending = false;
    // The name is read from the field again, so the field must still hold what upload() had
    // checked.
    const auto name = sectorNameField.getText();
    const auto steps = replacementSteps(sectorExists, device->m_loader_caps);
    if (steps.deleteFirst)
    {
        FWProgressBackgroundThread remove(FL_OP_IMAGE_DELETE, {}, name, 0, device, false);
        // When the delete fails nothing is created; the list is re-read to show what the flash
        // holds now.
        if (!remove.runOperation())
        {
            refreshSectors();
            return;
        }
    }
    // Creation gets the file's size as a 32-bit length, so the size must fit in 32 bits; the
    // upload and delete operations pass 0 there.
    FWProgressBackgroundThread create(FL_OP_IMAGE_CREATE, {}, name, static_cast<juce::uint32>(chosenFile.getSize()),
                                      device, true);
    // Once the old image is gone, a failed creation leaves the device without it, and the failure
    // text has to tell the user so.
    if (steps.deleteFirst)
        create.setFailureText(deletedButNotCreatedText(name));
    create.runOperation();
    refreshSectors();
}

// Works on the name in the field, whether it was typed or taken from a row. The refusal is checked
// before the user is asked to confirm.
void DeviceFirmwareComponent::deleteSector()
{
    const auto name = sectorNameField.getText();
    const auto refusal = refuseDelete(name);
    if (refusal.text.isNotEmpty())
    {
        Dialogs::showMessage(refusal.title, refusal.text);
        return;
    }
    if (!askOkCancel("Delete Sector", "Confirm deleting sector: " + name + "\n\n"))
        return;
    // Fetched after the question, because the device may have gone while the dialog was open.
    const auto device = followed();
    if (device.empty())
        return;
    FWProgressBackgroundThread remove(FL_OP_IMAGE_DELETE, {}, name, 0, device, false);
    remove.runOperation();
    // Read again even after a failed delete, so the table follows the device and not the expected
    // outcome.
    refreshSectors();
}

void DeviceFirmwareComponent::downloadAll()
{
    Dialogs::FileRequest request;
    request.kind = Dialogs::FileRequest::Kind::saveFile;
    request.title = "Save Entire flash to local file...";
    request.initial = downloadFolder;
    request.patterns = "*.bin";
    request.warnAboutOverwriting = true;
    const auto chosen = Dialogs::choose(request);
    // A default File means the dialog was cancelled; the remembered folder then stays unchanged.
    if (chosen == juce::File())
        return;
    downloadPath = chosen.getFullPathName();
    // The next dialog opens here; the process's working directory stays as it is.
    downloadFolder = chosen.getParentDirectory();
    const auto device = followed();
    if (downloadPath.isEmpty() || device.empty())
        return;
    FWProgressBackgroundThread download(FL_OP_MEMORY_READ, downloadPath, {}, 0, device, false);
    download.runOperation();
}

// Receives the upload thread's success message and the nickname notice. Other messages are
// ignored.
void DeviceFirmwareComponent::actionListenerCallback(const juce::String& message)
{
    if (message == "fw upload success")
        replace();
    else if (message == "nickname changed")
    {
        const auto device = followed();
        // The device is asked before pageLock is taken, so no device call is made under it, which
        // keeps to the class's lock order. The lock is released again before the labels are
        // refreshed.
        const auto text = device.empty() ? juce::String("Unknown") : juce::String::fromUTF8(device->nickname_text().c_str());
        {
            const juce::ScopedLock lock(pageLock);
            nickname = text;
        }
        handleAsyncUpdate();
    }
}

void DeviceFirmwareComponent::resized()
{
    const int w = getWidth();
    runningInfoLabel.setBounds(10, 10, w - 20, 24);
    uploadFileLabel.setBounds(10, 35, 112, 24);
    fileChooser.setBounds(123, 35, w - 153, 24);
    fileInfoLabel.setBounds(10, 63, w - 20, 24);
    sectorNameLabel.setBounds(10, 88, 190, 24);
    sectorNameField.setBounds(200, 88, 165, 24);
    uploadButton.setBounds(376, 88, 90, 24);
    readDeviceButton.setBounds(10, 123, 90, 24);
    resetDeviceButton.setBounds(110, 123, 90, 24);
    deleteSectorButton.setBounds(212, 123, 152, 24);
    downloadButton.setBounds(376, 123, 90, 24);
    infoLabel.setBounds(10, 149, w - 20, 24);
    // The table takes what is left below the fixed rows: a page 400 high gives it 400 - 173 - 8 =
    // 219.
    sectorTable.setBounds(getLocalBounds().withTrimmedTop(173).reduced(8, 0).withTrimmedBottom(8));
    lookAndFeelChanged();
}

// Also called from the constructor, resized() and broughtToFront(). The look-and-feel is found
// through the parents, so the colours picked during construction may not be the final ones.
void DeviceFirmwareComponent::lookAndFeelChanged()
{
    const auto base = findColour(::ColourIds::DeviceTabArea);
    // Full contrast gives black on a bright background and white on a dark one.
    const auto text = base.contrasting(1.0f);
    for (auto* label : {&runningInfoLabel, &uploadFileLabel, &fileInfoLabel, &sectorNameLabel, &infoLabel})
    {
        label->setColour(juce::Label::backgroundColourId, base);
        label->setColour(juce::Label::textColourId, text);
    }
    sectorNameField.setTextToShowWhenEmpty("(enter a sector name)", base);
}

void DeviceFirmwareComponent::broughtToFront()
{
    lookAndFeelChanged();
}
