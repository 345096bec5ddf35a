/*
 * Shows the logged lines in a window that is hidden rather than destroyed when closed. The
 * logger's action messages reach the view, which stores each line first and then copies the whole
 * text to the editor if the window is visible. Lines that arrive while it is hidden wait in the
 * store until showWindow refreshes the view.
 */
#include "log/EventLogWindow.h"

#include "log/EventLogger.h"
#include "mixer/ColourIds.h"

EventLogComponent::EventLogComponent(int maxEntries) : kept(maxEntries)
{
    setOpaque(false);
    addAndMakeVisible(group);
    addAndMakeVisible(editor);
    editor.setMultiLine(true, true);
    editor.setCaretVisible(false);
    editor.setReadOnly(false);
    editor.setFont(juce::Font("Monaco", 13.0f, juce::Font::plain));
    if (auto* logger = EventLogger::getInstance())
        logger->addActionListener(this);
    lookAndFeelChanged();
}

EventLogComponent::~EventLogComponent()
{
    // Asks without creating, so shutdown does not bring a logger into being. detach only forgets
    // the singleton, so the listener has to be removed as well, or the logger would keep a pointer
    // to this deleted view.
    if (auto* logger = EventLogger::getInstanceWithoutCreating())
    {
        logger->removeActionListener(this);
        logger->detach();
    }
}

void EventLogComponent::refresh()
{
    auto* window = EventLogWindow::getInstanceWithoutCreating();
    if (window != nullptr && window->isVisible())
        editor.setText(kept.text(), false);
}

void EventLogComponent::lookAndFeelChanged()
{
    if (!isVisible())
        return;
    repaint();
    editor.setTextToShowWhenEmpty("(no entries yet)", findColour(::ColourIds::PopupWindowBackground));
    // Recolours the text already in the editor; the text colour identifier set next applies to
    // text added later.
    editor.applyColourToAllText(findColour(::ColourIds::ListboxBackground).contrasting(1.0f));
    editor.setColour(juce::TextEditor::textColourId, findColour(::ColourIds::ListboxBackground).contrasting(1.0f));
    group.setColour(juce::GroupComponent::textColourId, findColour(::ColourIds::PopupWindowBackground).contrasting(1.0f));
}

void EventLogComponent::resized()
{
    group.setBounds(5, 10, getWidth() - 10, getHeight() - 14);
    editor.setBounds(18, 30, getWidth() - 36, getHeight() - 45);
}

void EventLogComponent::actionListenerCallback(const juce::String& message)
{
    kept.add(message);
    refresh();
}

JUCE_IMPLEMENT_SINGLETON(EventLogWindow)

EventLogWindow::EventLogWindow()
    : juce::DialogWindow("Event Log window", juce::Colours::white, false, true),
      logView(new EventLogComponent(maxEntries))
{
    // The window deletes the view from here on; false keeps the window from resizing to fit it.
    setContentOwned(logView, false);
    setBackgroundColour(findColour(::ColourIds::PopupWindowBackground));
    setResizable(true, true);
    setVisible(false);
}

EventLogWindow::~EventLogWindow()
{
    clearSingletonInstance();
}

void EventLogWindow::showWindow(bool show)
{
    centreWithSize(540, 590);
    toFront(true);
    setVisible(show);
    // Must follow setVisible, since refresh does nothing while the window is hidden.
    logView->refresh();
}

void EventLogWindow::closeButtonPressed()
{
    setVisible(false);
}

void EventLogWindow::lookAndFeelChanged()
{
    juce::DialogWindow::lookAndFeelChanged();
    repaint();
    setBackgroundColour(findColour(::ColourIds::PopupWindowBackground));
}
