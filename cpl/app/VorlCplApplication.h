// The control panel's application object: start-up and shutdown in their fixed order.
#pragma once

#include "app/CommandLine.h"
#include "app/InstanceChannel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainCplWindow;
class ScreenshotMode;

/** Message thread only. */
class VorlCplApplication : public juce::JUCEApplication
{
public:
    /** The program's options, read by main before JUCE starts. */
    static void setCommandLine(const CommandLine& line);

    /** The channel main claimed for this user's panel (null: none); the application answers on
        it while it runs. */
    static void setInstanceChannel(InstanceChannel* channel);

    VorlCplApplication();
    ~VorlCplApplication() override;

    // ^juce::JUCEApplication
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;

private:
    MainCplWindow* mainWindow = nullptr; // owned; deleted last by shutdown
    std::unique_ptr<ScreenshotMode> screenshots;
};

/** The user settings of the running program; null before start-up and after shutdown. */
juce::ApplicationProperties* getAppProperties();
