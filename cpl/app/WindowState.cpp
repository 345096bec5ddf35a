#include "app/WindowState.h"

juce::String storedWindowState(const juce::String& state)
{
    // JUCE on Linux appends the window manager's frame sizes; the position and size come first.
    auto text = state.upToFirstOccurrenceOf(" frame", false, false);
    for (int cut = 0; cut < 2; ++cut)
    {
        const int blank = text.lastIndexOfChar(' ');
        if (blank > 0)
            text = text.substring(0, blank);
    }
    return text + " 700 640";
}
