// Lets other windows reach the main window (the device window fits it to its tab).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Created on first use, never re-created; JUCE deletes it after shutdown. Message thread only
    (getInstance is safe from any thread). */
class AppWindow : public juce::DeletedAtShutdown
{
public:
    AppWindow() = default;
    ~AppWindow() override;

    void setMainWindow(juce::Component* window) noexcept { mainWindow = window; }

    /** Sets the main window's size, keeping its position; nothing before a window is stored. */
    void setWindowSize(int width, int height);

    JUCE_DECLARE_SINGLETON(AppWindow, true)

private:
    juce::Component* mainWindow = nullptr; // not owned
};
