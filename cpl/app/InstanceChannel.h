// One control panel per user: the local channel between a second start and the running one.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <thread>

/** A Unix domain socket in the user's settings folder ($HOME/.OlbinFirewire), mode 0600. The
    first start claims it; a later start connects, says "front" and quits. The running panel
    accepts only peers of its own user and hands each request to its handler.

    JUCE's own single-instance lock is not used: on Linux it is one lock file for the whole
    machine, in /var/tmp, and makes a second instance quit silently. */
class InstanceChannel
{
public:
    enum class Claim
    {
        claimed,        // this process is the user's panel
        alreadyRunning, // another panel answered and was told to come to the front
        unavailable     // no channel could be made; the panel runs without one
    };

    /** The socket of the settings folder under home. */
    static juce::File socketFile(const juce::File& home);

    InstanceChannel() = default;
    ~InstanceChannel();

    /** Binds the socket, or tells the panel already listening on it. Call once, before JUCE
        starts. */
    Claim claim(const juce::File& socket);

    /** Starts answering on a claimed socket; onFront runs on the channel's own thread for every
        peer that asks. */
    void serve(std::function<void()> onFront);

    /** Stops answering and removes the socket; safe to call more than once. */
    void stop();

private:
    void run();

    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string path;
    std::function<void()> handler;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE(InstanceChannel)
};
