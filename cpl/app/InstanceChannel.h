// The local channel between a second start of the control panel and the running one.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

/** A Unix domain socket in the user's settings folder ($HOME/.OlbinFirewire), mode 0600. A
    second instance connects and says "front"; the running one accepts only peers of its own
    user and calls its handler.

    JUCE's single-instance lock on Linux makes a second instance quit silently, so the panel
    asks this channel before JUCE starts. */
class InstanceChannel
{
public:
    /** The socket of the settings folder under home. */
    static juce::File socketFile(const juce::File& home);

    /** Tells a running instance to come to the front; true when one answered. Any thread. */
    static bool tellRunningInstance(const juce::File& socket);

    InstanceChannel() = default;
    ~InstanceChannel();

    /** Listens on socket; onFront runs on the channel's own thread for every peer that asks.
        False when the socket cannot be made (the panel then runs without the channel). Call
        once. */
    bool listen(const juce::File& socket, std::function<void()> onFront);

private:
    void serve();

    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    juce::File path;
    std::function<void()> handler;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE(InstanceChannel)
};
