/*
 * Runs a list of section callbacks over one JSON object, so that each area adds its keys without
 * knowing the others.
 */
#include "sim/computer/SimReport.h"

#include "sim/computer/SimBusReport.h"
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimDriverReport.h"

#include <utility>

namespace olbin::sim {

void SimReport::add_section(Section section) {
    sections_.push_back(std::move(section));
}

nlohmann::ordered_json SimReport::build(SimComputer& computer) const {
    nlohmann::ordered_json report = nlohmann::ordered_json::object();
    for (const Section& section : sections_) {
        // All sections share this object, and ordered_json keeps insertion order, so the order of
        // the sections is the order of the keys.
        section(computer, report);
    }
    return report;
}

SimReport SimReport::standard() {
    SimReport report;
    report.add_section(&add_driver_report);
    report.add_section(&add_bus_report);
    report.add_section(&add_streams_report);
    // The seed last: with the configuration it names the run, which repeats draw for draw.
    report.add_section(
        [](SimComputer& computer, nlohmann::ordered_json& out) { out["seed"] = computer.seed(); });
    return report;
}

} // namespace olbin::sim
