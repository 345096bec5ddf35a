// olbin-simctl eap GUID [OP ...]: a device's EAP area through the device model's EAP device.
//   (no OP)                  JSON of m_supported, the capabilities, the section table, the
//                            mixer status and the caches (coefficients, each rate mode's
//                            routes and streams, stand-alone words, application space)
//   mixer OUTPUT INPUT VALUE...  writeMixer of the values from INPUT on
//   router MODES ROUTE...    writeRouter of the routes (hex words) to the EAP_MODE_* flags MODES
//   streams MODES FILE       writeStreamConfig of FILE's block: {"tx": [ENTRY...], "rx": [...]},
//                            ENTRY {"audio", "midi", "names": [...], "ac3_caps"}
//   peaks START COUNT        readPeaks: the levels as a JSON list
//   status                   readMixerStatus
//   store                    storeToFlash (waits; "EAP command timeout" when it stays busy)
// Numbers are decimal or 0x hex. Wrong arguments throw SimCtlUsageError before the model starts;
// a GUID not on the bus, an unreadable stream file or an exception of the model throw
// SimCtlError with its text.
//
// Threads: the command's thread.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace olbin::simctl {

void eap_command(std::span<const std::string_view> args, std::ostream& out);

} // namespace olbin::simctl
