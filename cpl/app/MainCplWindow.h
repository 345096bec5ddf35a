// The control panel's one main window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ContentComp;

/** "Olbin Firewire IO": title-bar buttons minimise, maximise and close; its content, the
    ContentComp, creates the device model and the bus window. Closing it quits the program.
    Keys that reach the window itself (nothing inside has the keyboard focus, as after start-up)
    go to the content, so F5 works however the window got its focus. Message thread only. */
class MainCplWindow : public juce::DocumentWindow, private juce::KeyListener
{
public:
    MainCplWindow();
    ~MainCplWindow() override;

    ContentComp& content() noexcept { return *contentComp; }

    // ^juce::DocumentWindow
    void closeButtonPressed() override;

private:
    // ^juce::KeyListener
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

    ContentComp* contentComp; // owned as the window's content
};
