// A file box whose browse button asks through the dialog seam.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** JUCE's file box for reading files; its browse button opens the seam's file dialog (titled
    "Choose a new file") instead of JUCE's own, so tests and the screenshot mode answer it.
    Message thread only. */
class FileBox : public juce::FilenameComponent
{
public:
    FileBox(const juce::String& name, const juce::String& patterns);

    /** The browse button's work: a seam file choice; a chosen file becomes the current one. */
    void browse();

    // ^juce::Component
    void lookAndFeelChanged() override;

private:
    juce::String patterns;
};
