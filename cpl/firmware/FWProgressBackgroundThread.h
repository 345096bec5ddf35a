// One flash-loader operation of one device on a worker thread, behind a modal progress window.
#pragma once

#include "pal/event_device.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

/** Created, run once with runOperation and deleted by a page on the message thread.

    run() performs the operation on the worker thread and keeps any failure as the text of the
    alert that runOperation shows afterwards on the message thread (the dialog seam is not used
    from the worker). After a successful upload it posts "fw upload success" to its action
    listeners; since JUCE drops that message when this object is deleted before delivery, the
    caller also reads succeeded() once runOperation has returned.

    progress arrives on the worker thread, under base_lock, and only stores the bar's value. The
    destructor leaves the device before anything else goes. */
class FWProgressBackgroundThread : public juce::ThreadWithProgressWindow,
                                   public juce::ActionBroadcaster,
                                   public device_listener
{
public:
    FWProgressBackgroundThread(pelm::vorl::FL_OP_ENUM op, const juce::String& file, const juce::String& sectorName,
                               juce::uint32 size, const pelm::vorl::reference<event_device>& device, bool executable);
    ~FWProgressBackgroundThread() override;

    /** Replaces the alert shown when the operation fails (empty: the standard texts). */
    void setFailureText(const juce::String& text) { failureOverride = text; }

    /** Adds itself to the device for its progress, runs the operation modally, then shows the
        failure's alert if there was one. True when the operation succeeded. Message thread. */
    bool runOperation();

    /** True once the operation has finished without failure. */
    bool succeeded() const noexcept { return success.load(); }

    /** The status line: the operation's text, cut to its limit (40 or 300 characters). */
    static juce::String statusFor(pelm::vorl::FL_OP_ENUM op, const juce::String& file, const juce::String& sectorName);

    /** The alert text for a caught failure: firmware errors, other model errors, anything else. */
    static juce::String failureTextFor(const std::exception& failure);
    static juce::String unknownFailureText();

    /** The bar's value for a progress report of 0 to 100. */
    static double barValue(juce::uint32 value) noexcept { return value / 100.0; }

    // ^juce::Thread
    void run() override;

    // ^device_listener
    void progress(uint32_t value, uint32_t op) override;

private:
    void perform(event_device& device);

    const pelm::vorl::FL_OP_ENUM op;
    const juce::String file;
    const juce::String sectorName;
    const juce::uint32 size;
    const pelm::vorl::reference<event_device> device;
    const bool executable;

    juce::String failureOverride;
    // Written by the worker before it ends, read by the message thread after runThread returned.
    juce::String failureText;
    std::atomic<bool> success{false};

    JUCE_DECLARE_NON_COPYABLE(FWProgressBackgroundThread)
};
