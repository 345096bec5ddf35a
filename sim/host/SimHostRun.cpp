#include "sim/host/SimHostRun.h"

#include "sim/bus/SimCaptureError.h"
#include "sim/computer/SimComputer.h"
#include "sim/computer/SimComputerConfig.h"
#include "sim/computer/SimComputerError.h"
#include "sim/device/SimDescriptionError.h"
#include "sim/computer/SimDriverControl.h"
#include "sim/host/SimHostAudio.h"
#include "sim/host/SimHostServe.h"
#include "sim/computer/SimReport.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <ostream>

namespace olbin::sim {

void apply_audio_options(const SimHostOptions& options, SimComputerConfig& config) {
    for (SimStreamOptions& streaming : config.streaming) {
        if (options.loopback) {
            streaming.loopback = SimAudioLoopback{true, options.loopback_delay_frames};
        }
    }
    if (!options.dropped_host_packets.empty() && !config.streaming.empty()) {
        auto& losses = config.streaming.front().lost_host_packets;
        if (losses.empty()) {
            losses.emplace_back();
        }
        for (const kernel::Nanos at : options.dropped_host_packets) {
            losses.front().push_back(SimPacketDrop{uint64_t(at.count() / 1000), 1});
        }
    }
}

std::vector<SimTimedAction> simhost_plan(const SimHostOptions& options, std::ostream* notes,
                                         SimHostAudio* audio) {
    std::vector<SimTimedAction> plan;
    if (audio != nullptr) {
        const kernel::Nanos run_for = options.run_for;
        plan.push_back({kernel::Nanos(0), "audio", [audio, notes, run_for](SimComputer&) {
                            if (!audio->start(run_for) && notes != nullptr) {
                                *notes << "olbin-simhost: the driver's audio engine never became "
                                          "ready; nothing played\n";
                            }
                        }});
    }
    if (options.bus_reset_at.has_value()) {
        plan.push_back({*options.bus_reset_at, "bus reset",
                        [](SimComputer& computer) { computer.bus_reset_all(); }});
    }
    for (const SimControlAction& control : options.at) {
        const std::string what =
            std::string(operation_name(control.operation)) + "=" + std::to_string(control.value);
        plan.push_back({control.at, what, [control, what, notes](SimComputer& computer) {
                            const IOReturn result =
                                call_driver_control(computer, control.operation, control.value);
                            if (result != kIOReturnSuccess && notes != nullptr) {
                                *notes << "olbin-simhost: " << what << " at "
                                       << control.at.count() / 1e9 << " s: " << IOReturnName(result)
                                       << "\n";
                            }
                        }});
    }
    std::stable_sort(plan.begin(), plan.end(),
                     [](const SimTimedAction& a, const SimTimedAction& b) { return a.at < b.at; });
    return plan;
}

void run_plan(SimComputer& computer, const std::vector<SimTimedAction>& plan,
              kernel::Nanos run_for) {
    const kernel::Nanos start = computer.now();
    for (const SimTimedAction& action : plan) {
        const kernel::Nanos due = start + action.at;
        if (due > computer.now()) {
            computer.run_for(due - computer.now());
        }
        action.act(computer);
    }
    const kernel::Nanos end = start + run_for;
    if (end > computer.now()) {
        computer.run_for(end - computer.now());
    }
}

int run_simhost(const SimHostOptions& options, std::ostream& out, std::ostream& err) {
    try {
        SimComputerConfig config = SimComputerConfig::from_file(options.config_path);
        apply_audio_options(options, config);
        SimComputerOptions computer_options;
        computer_options.mode =
            options.virtual_time ? kernel::ClockMode::Virtual : kernel::ClockMode::Real;
        computer_options.capture_path = options.capture_path;
        SimComputer computer(config, computer_options);
        std::unique_ptr<SimHostAudio> audio;
        if (options.play_ramp) {
            audio = std::make_unique<SimHostAudio>(computer, options.record_path);
        }
        if (options.serve) {
            SimHostServeOptions serve;
            if (options.run_for.count() > 0) {
                serve.run_for = options.run_for;
            }
            // With a report, standard output carries nothing but its JSON.
            std::ostream& serving = options.report ? err : out;
            if (const int status = serve_simhost(computer, serve, serving, err); status != 0) {
                return status;
            }
        } else {
            run_plan(computer, simhost_plan(options, &err, audio.get()), options.run_for);
        }
        const std::string capture_error = computer.stop_captures();
        const std::string recording_error = audio != nullptr ? audio->finish() : std::string();
        if (options.report) {
            SimReport report = SimReport::standard();
            if (audio != nullptr) {
                report.add_section([&audio](SimComputer&, nlohmann::ordered_json& out) {
                    out["audio"] = audio->report();
                });
            }
            // Nicknames come from devices and may hold any bytes: never fail the report on them.
            out << report.build(computer).dump(2, ' ', false,
                                               nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
        }
        if (!recording_error.empty()) {
            err << "olbin-simhost: " << recording_error << "\n";
            return 1;
        }
        if (!capture_error.empty()) {
            // The packets before the failure stay readable, but the capture is not whole.
            err << "olbin-simhost: " << capture_error << "\n";
            return 1;
        }
        return 0;
    } catch (const SimDescriptionError& error) {
        err << "olbin-simhost: " << error.what() << "\n";
    } catch (const SimComputerError& error) {
        err << "olbin-simhost: " << error.what() << "\n";
    } catch (const SimCaptureError& error) {
        err << "olbin-simhost: " << error.what() << "\n";
    } catch (const std::exception& error) {
        // Anything else is a fault of the simulator itself; still one line, still exit 1.
        err << "olbin-simhost: unexpected error: " << error.what() << "\n";
    }
    return 1;
}

} // namespace olbin::sim
