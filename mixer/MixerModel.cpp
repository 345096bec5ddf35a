/*
 * Empties a model's configuration and patches its active routing for one mixer, leaving the normal
 * and Direct Out tables unchanged so that the mixer can be switched back.
 */
#include "mixer/MixerModel.h"

#include <cstring>

void clearConfiguration(MixerModel& model)
{
    model.modeMask = 0;
    model.numMixers = 0;
    std::memset(model.modes, 0, sizeof model.modes);
    std::memset(model.coefficients, 0, sizeof model.coefficients);
}

void switchDirectOutRoutes(MixerModel& model, int mixer)
{
    const MixerRecord& record = model.mixers[mixer];
    for (int r = 0; r < kRateModes; ++r) {
        RateModeConfig& mode = model.modes[r];
        const RouteTable& source = record.directOut ? mode.directOut : mode.normal;
        for (int k = 0; k < 2; ++k) {
            const int32_t idx = record.dirOutRoutes[r][k];
            if (idx < 0 || static_cast<uint32_t>(idx) >= mode.active.count)
                continue;
            // The word is replaced whole, so repeating the call gives the same table.
            mode.active.routes[idx] = source.routes[idx];
        }
    }
}
