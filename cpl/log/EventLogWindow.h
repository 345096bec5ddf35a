// The "Event Log window" and its view of the kept log lines.
#pragma once

#include "log/EventLogLines.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The log view: a group "Log entries" around a multi-line editor. It listens to the
    process's EventLogger and keeps the newest lines whether or not its window shows; the editor
    is only filled while the window is visible. Message thread only. Its destructor detaches the
    logger, so nothing is logged after the log window is gone. */
class EventLogComponent : public juce::Component, public juce::ActionListener
{
public:
    explicit EventLogComponent(int maxEntries);
    ~EventLogComponent() override;

    /** Copies the kept lines into the editor when the log window is visible. */
    void refresh();

    const EventLogLines& lines() const noexcept { return kept; }

    // ^juce::Component
    void lookAndFeelChanged() override;
    void resized() override;

    // ^juce::ActionListener
    void actionListenerCallback(const juce::String& message) override;

private:
    juce::GroupComponent group{{}, "Log entries"};
    juce::TextEditor editor;
    EventLogLines kept;

    JUCE_DECLARE_NON_COPYABLE(EventLogComponent)
};

/** The hidden-until-asked "Event Log window" (540 x 590 whenever shown). Created at start-up,
    deleted first at shutdown, never re-created. Message thread only. */
class EventLogWindow : public juce::DeletedAtShutdown, public juce::DialogWindow
{
public:
    static constexpr int maxEntries = 40;

    EventLogWindow();
    ~EventLogWindow() override;

    /** Centres the window at 540 x 590, brings it to the front, shows or hides it and refreshes
        the view so that lines logged while hidden appear. */
    void showWindow(bool show);

    EventLogComponent& view() noexcept { return *logView; }

    // ^juce::DialogWindow
    void closeButtonPressed() override;
    void lookAndFeelChanged() override;

    JUCE_DECLARE_SINGLETON(EventLogWindow, true)

private:
    EventLogComponent* logView; // owned as the window's content
};
