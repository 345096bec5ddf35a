// Calls of the user library that have no IOKit counterpart: private links to a simulated
// computer (each named as a master port), control of the simulated computer (plug and unplug
// devices, bus reset, device faults, EAP peak pins) and its uptime, which MIDI due times are reckoned in.
// Any thread.
#pragma once

#include "platform/user/IOKitLib.h"

#include <cstdint>
#include <string>

namespace olbin::user {

// Connects a private link to the socket at `path` and names it as a master port for the
// IOKit calls. Its objects belong to it; closing it (close_master_port or releasing the name)
// ends every connection opened through it, as a client process that exits.
kern_return_t open_master_port(const std::string& path, mach_port_t* master);
kern_return_t close_master_port(mach_port_t master);
// Drops the process's default link (its objects stop working); the next call through
// kIOMasterPortDefault connects again, reading the socket path anew.
void reset_default_link();

// Simulator control. `message` (optional) receives the simulated computer's answer text,
// which explains a failure.
kern_return_t sim_plug(mach_port_t master, const std::string& description_path,
                       std::string* message = nullptr);
kern_return_t sim_unplug(mach_port_t master, uint64_t guid, std::string* message = nullptr);
kern_return_t sim_bus_reset(mach_port_t master, std::string* message = nullptr);
// Replaces a device's fault options with `faults_json` (the "faults" object of a device
// description).
kern_return_t sim_set_device_faults(mach_port_t master, uint64_t guid,
                                    const std::string& faults_json, std::string* message = nullptr);

// Terminates every service of the driver, as unloading it would; matches it again.
// kIOReturnNotPermitted (with the reason in `message`) when already stopped or running.
kern_return_t sim_driver_stop(mach_port_t master, std::string* message = nullptr);
kern_return_t sim_driver_start(mach_port_t master, std::string* message = nullptr);
// Holds EAP peaks of a device: `pins` is blank-separated "I=V" words, V 0 to 4095 or "off".
kern_return_t sim_pin_peaks(mach_port_t master, uint64_t guid, const std::string& pins,
                            std::string* message = nullptr);
// The simulated computer's kernel log from line `first` on (sequence numbers count every line
// the log ever held): `lines` gets whole lines, each "[  uptime] text\n", and `next` the number
// to ask for next. Lines the log no longer holds are skipped.
kern_return_t sim_kernel_log(mach_port_t master, uint64_t first, std::string* lines,
                             uint64_t* next);

// The simulated computer's uptime in nanoseconds.
kern_return_t sim_uptime(mach_port_t master, uint64_t* uptime_ns);

} // namespace olbin::user
