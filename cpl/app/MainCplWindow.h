// The control panel's one main window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ContentComp;

/** "Olbin Firewire IO": title-bar buttons minimise, maximise and close; its content, the
    ContentComp, creates the device model and the bus window. Closing it quits the program.
    Message thread only. */
class MainCplWindow : public juce::DocumentWindow
{
public:
    MainCplWindow();
    ~MainCplWindow() override;

    ContentComp& content() noexcept { return *contentComp; }

    // ^juce::DocumentWindow
    void closeButtonPressed() override;

private:
    ContentComp* contentComp; // owned as the window's content
};
