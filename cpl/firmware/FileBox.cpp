/*
 * Routes the browse button of JUCE's file box to the application's own file dialog.
 */
#include "firmware/FileBox.h"

#include "dialogs/Dialogs.h"

FileBox::FileBox(const juce::String& name, const juce::String& patterns_)
    : juce::FilenameComponent(name, {}, true, false, false, patterns_, {}, "(choose a file for upload to flash)"),
      patterns(patterns_)
{
    setBrowseButtonText("browse");
    lookAndFeelChanged();
}

void FileBox::browse()
{
    Dialogs::FileRequest request;
    request.kind = Dialogs::FileRequest::Kind::openFile;
    request.title = "Choose a new file";
    request.initial = getLocationToBrowse();
    request.patterns = patterns;
    const auto chosen = Dialogs::choose(request);
    // An empty File means nothing was chosen, so the current file stays and no listener is called.
    if (chosen != juce::File())
        setCurrentFile(chosen, true, juce::sendNotificationSync);
}

void FileBox::lookAndFeelChanged()
{
    juce::FilenameComponent::lookAndFeelChanged();
    // JUCE's lookAndFeelChanged recreates the browse button with its own click handler, so the
    // handler must be replaced after each such call.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child))
            button->onClick = [this] { browse(); };
}
