#include "app/MainCplWindow.h"

#include "app/ContentComp.h"
#include "look/ColourIds.h"

MainCplWindow::MainCplWindow()
    : juce::DocumentWindow("Olbin Firewire IO", juce::Colours::white, juce::DocumentWindow::allButtons, true),
      contentComp(new ContentComp())
{
    setContentOwned(contentComp, false);
    setBackgroundColour(findColour(::ColourIds::WindowBackground));
}

MainCplWindow::~MainCplWindow() = default;

void MainCplWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
