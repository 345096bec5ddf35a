// Blender: the control panel's mixer engine. It follows the device selected in the device
// window, loads that device's mixer description (settings file, bundle file, device flash,
// built-in text), writes routing, stream configuration and coefficients to the device through
// its EAP operations, takes the mixer controls' commands (MixerCommand strings sent as action
// messages) and announces every change of the model as a MixerEvent through a synchronous
// change message; it keeps each device's mixer state in the mixer settings file.
//
// The model, its commands and its device writes are MixerState's; this class adds the device,
// the description sources, the settings file and the JUCE message plumbing.
//
// Threads: everything runs on the message thread except the device_listener calls mount,
// unmount, clock_rate_changed and eap_changed, which the followed device makes on the model's notification
// thread (or on the message thread inside add_listener and remove_listener) with base_lock
// held: they only record what happened in atomics and trigger the deferred work, which runs on
// the message thread. Message-thread code reaches the device through a copy of the listener's
// device reference taken under base_lock, so an unmount cannot destroy the device under it.
// The deferred work never nests: work triggered while it runs (during a modal alert) runs in a
// new pass after it.
#pragma once

#include "mixer/MixerState.h"
#include "pal/event_bus.h"
#include "pal/event_device.h"
#include "pal/listeners.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>

class EapPropertiesFile;

class Blender : public device_listener,
                public juce::ActionListener,
                public juce::ActionBroadcaster,
                public juce::ChangeBroadcaster,
                public juce::AsyncUpdater {
public:
    // `resources`: the control panel's resources folder, where the bundle description
    // "eap_mixer.xml" lives.
    explicit Blender(const juce::File& resources = defaultResourcesFolder());
    ~Blender() override;

    // The "Resources" folder beside the running program.
    static juce::File defaultResourcesFolder();

    // Starts the deferred work (it waits until then) and runs it once at once.
    void start();
    // Follows the device with `guid` on `bus` (0, or a GUID the bus does not list: none): the
    // old device's state is saved and the model cleared before the new device is joined, whose
    // mount queues the load.
    void setDevice(uint64_t guid, event_bus& bus);
    // The event being delivered; valid only inside a change listener's callback.
    void getLastEvent(MixerEvent& event) const;

    uint64_t followedGuid() const { return guid.load(); }
    // True while deferred work (a save after an unmount, a clear, a load) waits or runs: a load
    // has ended once this turns false with the device followed. Message thread.
    bool isWorkPending() const;
    const MixerState& mixerState() const { return state; }

    // ^juce::ActionListener: one MixerCommand.
    void actionListenerCallback(const juce::String& message) override;
    // ^juce::AsyncUpdater: the deferred work: save after an unmount, clear, load.
    void handleAsyncUpdate() override;
    // ^device_listener
    void mount(const pelm::vorl::reference<event_device>& device) override;
    void unmount() override;
    void clock_rate_changed() override;
    // The followed device's EAP area arrived after it was joined: the load is queued as mount
    // queues it.
    void eap_changed() override;

private:
    // The bits of pendingUpdates.
    static constexpr uint32_t kLoad = 0x1;
    static constexpr uint32_t kClear = 0x2;
    static constexpr uint32_t kRateChange = 0x4;
    static constexpr uint32_t kSaveUnmounted = 0x8;

    class Events : public MixerEventTarget {
    public:
        explicit Events(Blender& owner) : owner(owner) {}
        void mixerEventReady(const MixerEvent&) override;

    private:
        Blender& owner;
    };

    class Writes : public MixerWriteTarget {
    public:
        explicit Writes(Blender& owner) : owner(owner) {}
        bool canWriteMixer() const override;
        bool canWriteRouter() const override;
        bool canWriteStreams() const override;
        void writeMixer(uint32_t input, uint32_t output, const uint32_t* values,
                        uint32_t count) override;
        void writeRouter(const uint32_t* block, uint32_t modes) override;
        void writeStreamConfig(const uint32_t* block, uint32_t modes) override;

    private:
        Blender& owner;
    };

    // A copy of the followed device's reference, taken under base_lock; empty when none.
    pelm::vorl::reference<event_device> followed() const;
    // The followed device when it has an EAP area.
    pelm::vorl::reference<event_device> followedWithEap() const;
    void runDeferredWork();
    void takePending(uint32_t bits);
    void saveAfterUnmount();

    // Loading and saving (BlenderLoad.cpp).
    void loadDescription(event_device& device);
    bool loadFromSettings();
    bool loadFromBundle();
    bool loadFromDevice(event_device& device);
    bool loadBuiltIn(event_device& device);
    // Takes the first valid description under `key` in the wrapper document `text`; with
    // `fromDevice`, each rejected one is reported.
    bool loadFromText(const juce::String& text, const juce::String& key, bool fromDevice);
    void saveSettings(uint64_t deviceGuid);

    Events events{*this};
    Writes writes{*this};
    MixerState state{events, writes};
    juce::File resourcesFolder;

    bool active = false;
    bool inDeferredWork = false;
    bool passAgain = false;
    std::atomic<uint64_t> guid{0};
    int32_t version = -1;
    std::unique_ptr<juce::XmlElement> document;
    EapPropertiesFile* settingsFile = nullptr;
    std::atomic<uint32_t> pendingUpdates{0};
    // What unmount saw of the device it left, for the save the deferred work makes.
    std::atomic<uint64_t> unmountedGuid{0};
    std::atomic<bool> unmountedSupported{false};
};
