// --screenshots DIR: pictures of every window and tab, every alert answered, then quit.
#pragma once

#include "dialogs/Dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainCplWindow;

/** Installed before the main window exists, so the start-up alerts reach it. Each alert is saved
    as alert-N.png, written to stderr as "alert: " + its text (line breaks as \n) and answered
    with its first button; a file dialog is reported the same way and cancelled.

    Once start-up has settled (its first "bus changed" handled, every listed device's own record
    read by the driver, the driver settled and no page update pending for 0.5 s; at most 10 s) it
    writes main-TAB.png for every tab but the mixer tabs. Then, once those records are read (at
    most 10 s more when start-up ran out of time), it shows each mixer tab of the selected device
    and of each further device with an EAP area in turn (selected once the mixer engine's load
    for it has ended and 0.5 s more have passed, at most 10 s) and writes main-NICKNAME-TAB.png
    after 0.5 s on that tab; the fixed device tabs are pictured for the first device only. Last
    come eventlog.png with the
    log window shown and windows.json (title, size, tabs and shown tab per picture); then it
    quits through systemRequestedQuit. A picture that cannot be written ends the program with
    exit code 1. Message thread only. */
class ScreenshotMode : public Dialogs::Handler, private juce::Timer
{
public:
    static constexpr int quietMs = 500;
    static constexpr int limitMs = 10000;

    explicit ScreenshotMode(const juce::File& folder);
    ~ScreenshotMode() override;

    /** Starts watching the main window's start-up. */
    void start(MainCplWindow& window);

    /** The picture's name for a tab: blanks become "-". */
    static juce::String pictureName(const juce::String& tabName);
    /** The picture's name for a mixer tab of a device: main-NICKNAME-TAB.png, blanks and "/"
        become "-". */
    static juce::String pictureName(const juce::String& nickname, const juce::String& tabName);

    // ^Dialogs::Handler
    int ask(const Dialogs::Alert& alert) override;
    juce::File choose(const Dialogs::FileRequest& request) override;

private:
    // ^juce::Timer
    void timerCallback() override;

    enum class Phase
    {
        startUp,
        records,
        device,
        mixerTab
    };

    /** True once what the phase waits for has happened. */
    bool settled() const;
    void takeFirstPictures();
    void collectDeviceRows();
    /** Shows the selected device's next mixer tab and starts the wait before its picture; false
        when none is left. */
    bool showNextMixerTab();
    void takeMixerPicture();
    /** Selects the next further device with EAP and starts waiting for it; false when none is
        left. */
    bool selectNextDevice();
    void finish();
    bool save(const juce::Image& image, const juce::String& name);
    void describe(const juce::String& file, const juce::Component& window, const juce::String& title,
                  const juce::StringArray& tabs, const juce::String& shownTab);
    void report(const juce::String& text);

    juce::File folder;
    MainCplWindow* mainWindow = nullptr;
    Phase phase = Phase::startUp;
    // The first pictures' device row; the further devices' rows and the next one to select.
    int firstRow = -1;
    juce::Array<int> deviceRows;
    int nextDeviceRow = 0;
    juce::uint64 waitedGuid = 0;
    // The mixer tab shown for its picture; -1 before the first.
    int mixerTab = -1;
    juce::uint32 startedMs = 0;
    juce::uint32 quietSinceMs = 0;
    bool quiet = false;
    int alertCount = 0;
    bool failed = false;
    juce::Array<juce::var> windows;
};
