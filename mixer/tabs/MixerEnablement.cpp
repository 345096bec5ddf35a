/*
 * Derives the flags of a mixer tab from three inputs in one pass.
 */
#include "mixer/tabs/MixerEnablement.h"

MixerEnablement mixerEnablement(MixerDevice device, bool directOut, bool locked)
{
    MixerEnablement result;
    // Every flag is still false here, and controlsApply tells the caller to leave the controls as
    // they are.
    if (device == MixerDevice::none)
        return result;
    result.controlsApply = true;
    result.tabEnabled = device == MixerDevice::withEap;
    result.tabHidden = device == MixerDevice::withoutEap;
    const bool busy = directOut || locked;
    result.stripsEnabled = !busy;
    result.boxTicked = busy;
    result.boxEnabled = !locked;
    result.resetEnabled = !busy;
    return result;
}
