// The JSON that `olbin-simctl status` prints: the bus configuration (selector 3), the operation
// mode (selector 7) and the clock state of every listed device (selector 15), with the names
// olbin-simhost's report uses for the same values, and beside the numbers the words a person
// reads: the rate in Hz, the operation mode's label and each device state's text.
#pragma once

#include "shared/ioctl_records.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace olbin::simctl {

// `clocks` by list position of `config.devices`.
nlohmann::ordered_json status_json(const pelm::vorl::ioctl::BUS_CONFIG& config, uint32_t op_mode,
                                   const std::vector<pelm::vorl::ioctl::DEVICE_CLOCK>& clocks);

} // namespace olbin::simctl
