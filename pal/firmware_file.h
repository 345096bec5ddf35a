// The identity a firmware file carries: the application record behind one of its two markers
// (shared/vorl_flash_loader.h). The device object's firmware_info answers it.
//
// Thread use: any thread; the file is read on the caller's thread.
#pragma once

#include "shared/vorl_flash_loader.h"

#include <string>

namespace pelm::vorl {

// The record of the first white-space-separated word of `file` that holds a marker (the binary
// marker first when a word holds both): the binary record from 37 bytes after the marker's first
// byte (`word` 0), or the text record from that first byte (texts empty). Throws
// xptn_resource_file when the file cannot be opened and xptn_resource_firmware when it holds no
// marker or ends inside the record.
FL_GET_APP_INFO_RETURN read_firmware_info(const std::string& file);

} // namespace pelm::vorl
