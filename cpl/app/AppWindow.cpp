/*
 * Passes a requested size to the stored main window, if any, and clears the singleton pointer on
 * destruction.
 */
#include "app/AppWindow.h"

JUCE_IMPLEMENT_SINGLETON(AppWindow)

AppWindow::~AppWindow()
{
    clearSingletonInstance();
}

void AppWindow::setWindowSize(int width, int height)
{
    if (mainWindow != nullptr)
        mainWindow->setSize(width, height);
}
