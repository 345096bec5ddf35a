// The "Firmware Utils" tab: the expert view of the selected device's flash.
#pragma once

#include "firmware/FileBox.h"
#include "firmware/FirmwareIdentity.h"
#include "firmware/FollowedDevicePage.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A table of the device's flash images and buttons to re-read it, reset the device, upload a
    file into a named image (creating or replacing it), delete an image and save the whole flash.
    "redboot", "redboot config" and "fis directory" are protected. Each flash step runs on its
    own FWProgressBackgroundThread; a failed step ends its sequence.

    The device it follows and its nickname are kept by FollowedDevicePage (its listener calls run
    on the model's notification thread). Everything else runs on the message thread.

    Lock order: base_lock, then pageLock. */
class DeviceFirmwareComponent : public juce::Component,
                                public juce::TableListBoxModel,
                                public juce::TextEditor::Listener,
                                public juce::Button::Listener,
                                public juce::FilenameComponentListener,
                                public juce::ActionListener,
                                public FollowedDevicePage
{
public:
    static constexpr int sectorNameChars = 16;
    static constexpr const char* sectorNameAllowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789_.";

    DeviceFirmwareComponent();
    ~DeviceFirmwareComponent() override;

    void setDevice(juce::uint64 guid, const pelm::vorl::reference<event_bus>& bus);

    /** Re-reads the device's images into the table. Message thread. */
    void refreshSectors();

    FileBox& getFileChooser() noexcept { return fileChooser; }
    juce::TextEditor& getSectorNameField() noexcept { return sectorNameField; }
    juce::TableListBox& getSectorTable() noexcept { return sectorTable; }
    juce::Button& getUploadButton() noexcept { return uploadButton; }
    juce::Button& getReadDeviceButton() noexcept { return readDeviceButton; }
    juce::Button& getResetDeviceButton() noexcept { return resetDeviceButton; }
    juce::Button& getDeleteSectorButton() noexcept { return deleteSectorButton; }
    juce::Button& getDownloadButton() noexcept { return downloadButton; }
    juce::Label& getInfoLabel() noexcept { return infoLabel; }
    juce::Label& getFileInfoLabel() noexcept { return fileInfoLabel; }
    juce::Label& getRunningInfoLabel() noexcept { return runningInfoLabel; }
    const std::vector<FlashSector>& getSectors() const noexcept { return sectors; }
    /** The folder the next save dialog opens in. */
    const juce::File& getDownloadFolder() const noexcept { return downloadFolder; }

    /** The text of a cell (column ids 1 to 5). */
    static juce::String cellText(const FlashSector& sector, int columnId);

    // ^juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;

    // ^juce::Button::Listener
    void buttonClicked(juce::Button* button) override;
    // ^juce::FilenameComponentListener
    void filenameComponentChanged(juce::FilenameComponent*) override;
    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;
    // ^juce::AsyncUpdater
    void handleAsyncUpdate() override;


    // ^juce::Component
    void paint(juce::Graphics&) override {}
    void resized() override;
    void lookAndFeelChanged() override;
    void broughtToFront() override;

private:
    void upload();
    void replace();
    void deleteSector();
    void downloadAll();

    juce::Label runningInfoLabel{"runningVersionInfoLabel", "Current running firmware version: n/a"};
    juce::Label uploadFileLabel{"uploadFileLabel", "Local upload file:"};
    FileBox fileChooser{"uploadfile", "*.bin;*.xml"};
    juce::Label fileInfoLabel{"fileVersionInfoLabel", "File info: n/a"};
    juce::Label sectorNameLabel{"sectorNameLabel", "Create/Replace Sector name:"};
    juce::TextEditor sectorNameField{"sectorName"};
    juce::TextButton uploadButton{"uploadButton"};
    juce::TextButton readDeviceButton{"readDeviceButton"};
    juce::TextButton resetDeviceButton{"resetDeviceButton"};
    juce::TextButton deleteSectorButton{"deleteSectorButton"};
    juce::TextButton downloadButton{"downloadButton"};
    juce::Label infoLabel{"infoLabel", {}};
    juce::TableListBox sectorTable{"firmware files", this};


    // Message thread.
    int rowCount = 0;
    FirmwareIdentity fileInfo;
    FirmwareIdentity runningInfo;
    bool sectorExists = false;
    juce::String downloadPath;
    juce::File downloadFolder;
    juce::File chosenFile;
    std::vector<FlashSector> sectors;
    bool replacementPending = false;

    JUCE_DECLARE_NON_COPYABLE(DeviceFirmwareComponent)
};
