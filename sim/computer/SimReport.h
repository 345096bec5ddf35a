// The JSON report of a simulated computer, as olbin-simhost prints it at the end of a run: one
// object that small per-area sections fill, each with its own keys (the driver's devices now;
// audio, MIDI and captures as those areas arrive).
//
// Threads: the thread that drives the computer, while it is not being run.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

namespace olbin::sim {

class SimComputer;

class SimReport {
public:
    // Adds its keys to `report`; it may read the computer (and so run it briefly).
    using Section = std::function<void(SimComputer& computer, nlohmann::ordered_json& report)>;

    void add_section(Section section);
    // A fresh object filled by every section in the order they were added.
    nlohmann::ordered_json build(SimComputer& computer) const;

    // The sections olbin-simhost reports with --report.
    static SimReport standard();

private:
    std::vector<Section> sections_;
};

} // namespace olbin::sim
