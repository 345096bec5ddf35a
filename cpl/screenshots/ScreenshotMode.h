// --screenshots DIR: pictures of every window and tab, every alert answered, then quit.
#pragma once

#include "dialogs/Dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainCplWindow;

/** Installed before the main window exists, so the start-up alerts reach it. Each alert is saved
    as alert-N.png, written to stderr as "alert: " + its text (line breaks as \n) and answered
    with its first button; a file dialog is reported the same way and cancelled.

    Once start-up has settled (its first "bus changed" handled, the driver settled and no page
    update pending for 0.5 s; at most 10 s) it writes main-TAB.png for every tab, eventlog.png with the log window
    shown, and windows.json (title, size, tabs and shown tab per picture), then quits through
    systemRequestedQuit. A picture that cannot be written ends the program with exit code 1.
    Message thread only. */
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

    // ^Dialogs::Handler
    int ask(const Dialogs::Alert& alert) override;
    juce::File choose(const Dialogs::FileRequest& request) override;

private:
    // ^juce::Timer
    void timerCallback() override;

    void takePictures();
    bool save(const juce::Image& image, const juce::String& name);
    void describe(const juce::String& file, const juce::Component& window, const juce::String& title,
                  const juce::StringArray& tabs, const juce::String& shownTab);
    void report(const juce::String& text);

    juce::File folder;
    MainCplWindow* mainWindow = nullptr;
    juce::uint32 startedMs = 0;
    juce::uint32 quietSinceMs = 0;
    bool quiet = false;
    int alertCount = 0;
    bool failed = false;
    juce::Array<juce::var> windows;
};
