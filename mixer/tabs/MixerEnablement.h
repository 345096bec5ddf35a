// Which parts of a mixer tab a user can reach, from the tab's device, its Direct Out state and
// the device window's lock: a decision without a component.
#pragma once

enum class MixerDevice
{
    none,        // the tab follows no device
    withEap,     // a device with an EAP area
    withoutEap,  // a device without one: its tab is hidden
};

struct MixerEnablement
{
    bool tabEnabled = false;
    bool tabHidden = false;      // a device without EAP hides the tab
    /** False without a device: then only the tab is disabled and the controls keep their state. */
    bool controlsApply = false;
    bool stripsEnabled = false;  // every channel strip and the master
    bool boxTicked = false;      // the Direct Out tick box shows this, set without notification
    bool boxEnabled = false;
    bool resetEnabled = false;
};

/** Direct Out greys out the strips, the master and reset and leaves the tick box usable; a lock
    shows the box ticked and greys out everything. */
MixerEnablement mixerEnablement(MixerDevice device, bool directOut, bool locked);
