// The firmware commands of olbin-simctl, run through the device model and its device objects
// (pal/) exactly as the control panel runs them:
//   fw GUID info                 JSON of the running firmware's record and the loader caps
//   fw GUID images               JSON list of the flash images
//   fw GUID upload FILE [--checksum32]
//   fw GUID create NAME LENGTH MEM ENTRY
//   fw GUID delete NAME
//   fw GUID read NAME FILE       the image's bytes into FILE
//   fw GUID download FILE        the whole flash into FILE
//   fw GUID reset
//   fw GUID test MODE
//   fw-info FILE                 JSON of a firmware file's record
// Progress prints "progress VALUE OP" at each change. A failure prints the exception's chain
// and description ("xptn_resource_file->xptn_resource: File open error") and exits 1; a GUID
// not on the bus prints "no device 0x... on the bus" and exits 1; wrong arguments exit 2.
//
// The main thread runs the command; the model's notification thread runs beside it.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace olbin::simctl {

// Whether `command` is one of the firmware commands.
bool is_firmware_command(std::string_view command);
// Runs `args` (the command name first); the exit status. Every failure writes one line to err.
int run_firmware_command(std::span<const std::string_view> args, std::ostream& out,
                         std::ostream& err);
// The usage lines of the firmware commands.
std::string firmware_usage();

} // namespace olbin::simctl
