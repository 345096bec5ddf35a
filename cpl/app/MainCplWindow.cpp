/*
 * Hosts a ContentComp as its owned content, hands it the keys that reach the window and turns the
 * close button into a request to quit the application.
 */
#include "app/MainCplWindow.h"

#include "app/ContentComp.h"
#include "mixer/ColourIds.h"

MainCplWindow::MainCplWindow()
    : juce::DocumentWindow("Olbin Firewire IO", juce::Colours::white, juce::DocumentWindow::allButtons, true),
      contentComp(new ContentComp())
{
    // The false keeps the window from following the content's size.
    setContentOwned(contentComp, false);
    setBackgroundColour(findColour(::ColourIds::WindowBackground));
    addKeyListener(this);
}

MainCplWindow::~MainCplWindow()
{
    removeKeyListener(this);
}

bool MainCplWindow::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    return contentComp->keyPressed(key);
}

void MainCplWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
