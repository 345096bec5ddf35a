// The "Firmware Loader" tab: replaces the selected device's firmware application in one step.
#pragma once

#include "firmware/FileBox.h"
#include "firmware/FirmwareIdentity.h"
#include "firmware/FollowedDevicePage.h"
#include "pal/event_bus.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The user picks a file; the page checks it against the running firmware, uploads it, replaces
    the configured flash image with it and resets the device, each flash step on its own
    FWProgressBackgroundThread. A step that fails ends the sequence: nothing after it runs and
    the device is not reset.

    The device it follows and its nickname are kept by FollowedDevicePage (its listener calls run
    on the model's notification thread). Everything else runs on the message thread.

    Lock order: base_lock, then pageLock. */
class DeviceSimpleFirmwareComponent : public juce::Component,
                                      public juce::TextEditor::Listener,
                                      public juce::Button::Listener,
                                      public juce::FilenameComponentListener,
                                            public juce::ActionListener,
                                      public FollowedDevicePage
{
public:
    DeviceSimpleFirmwareComponent();
    ~DeviceSimpleFirmwareComponent() override;

    void setDevice(juce::uint64 guid, const pelm::vorl::reference<event_bus>& bus);

    FileBox& getFileChooser() noexcept { return fileChooser; }
    juce::Button& getUploadButton() noexcept { return uploadButton; }
    juce::Button& getDetailsToggle() noexcept { return detailsToggle; }
    juce::Label& getInfoLabel() noexcept { return infoLabel; }
    juce::Label& getFileInfoLabel() noexcept { return fileInfoLabel; }
    juce::Label& getRunningInfoLabel() noexcept { return runningInfoLabel; }
    juce::Label& getSectorNameLabel() noexcept { return sectorNameLabel; }
    const juce::String& getSectorName() const noexcept { return sectorName; }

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
    void refreshRunningInfo();
    void upload();
    void replace();

    juce::Label instrLabel{"instrLabel", "Choose a local firmware application file, then click Upload."};
    juce::Label infoLabel{"infoLabel", {}};
    juce::Label uploadFileLabel{"uploadFileLabel", "Local upload file:"};
    FileBox fileChooser{"uploadfile", "*.bin"};
    juce::TextButton uploadButton{"uploadButton"};
    juce::ToggleButton detailsToggle{"Show details"};
    juce::GroupComponent detailsGroup{"detailsGroup", "Details"};
    juce::Label sectorNameLabel{"sectorNameLabel"};
    juce::Label runningInfoLabel{"runningVersionInfoLabel", "Current running firmware version: n/a"};
    juce::Label fileInfoLabel{"fileVersionInfoLabel", "File info: file not selected."};


    // Message thread.
    FirmwareIdentity fileInfo;
    FirmwareIdentity runningInfo;
    bool allowLoadAfterWarning = false;
    juce::File chosenFile;
    juce::String sectorName;
    std::vector<FlashSector> sectors;
    // Set while an upload's replacement is owed; the replacement clears it, so it runs once.
    bool replacementPending = false;

    JUCE_DECLARE_NON_COPYABLE(DeviceSimpleFirmwareComponent)
};
