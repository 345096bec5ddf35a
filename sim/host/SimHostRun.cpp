/*
 * Carries out one run of the simulator, from parsed options to exit status. run_simhost loads the
 * configuration, checks the options against it and merges the audio options in before it builds
 * the computer, so a request that does not fit fails before any machine exists. Then it either
 * serves the socket or lets run_plan step the clock through the actions made by simhost_plan. At
 * the end it stops captures and recording and prints the JSON report or the line from run_summary.
 * Failures reach it as exceptions, a status or error strings, and it turns them into the exit
 * status.
 */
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

#include "shared/vorl_constants.h"
#include "shared/vorl_enums.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <ostream>
#include <sstream>

namespace olbin::sim {

// Edits the configuration in place, so it must run before the computer is built from it. Without
// --loopback the loopback settings of the configuration stay as they are; with it they are
// overwritten. Dropped packets are added to those already listed.
void apply_audio_options(const SimHostOptions& options, SimComputerConfig& config) {
    for (SimStreamOptions& streaming : config.streaming) {
        if (options.loopback) {
            streaming.loopback = SimAudioLoopback{true, options.loopback_delay_frames};
        }
    }
    if (!options.dropped_host_packets.empty() && !config.streaming.empty()) {
        // The outer list goes by receiver. An empty one gets its first entry here, because front()
        // on an empty vector is undefined.
        auto& losses = config.streaming.front().lost_host_packets;
        if (losses.empty()) {
            losses.emplace_back();
        }
        for (const kernel::Nanos at : options.dropped_host_packets) {
            // Nanoseconds become whole microseconds, with any rest cut off: 2.5 s is 2500000000 ns
            // and is stored as 2500000.
            losses.front().push_back(SimPacketDrop{uint64_t(at.count() / 1000), 1});
        }
    }
}

// Makes the checks that need the configuration. Of the control operations only the rate is
// checked; a refusal of the others shows during the run, as a note from the plan's action.
void check_options_against(const SimHostOptions& options, const SimComputerConfig& config) {
    uint32_t rates = 0;
    for (const SimDeviceDescription& device : config.devices) {
        // Bit n stands for rate index n, and the masks are united, so one supporting device is
        // enough. Masks 0b0011 and 0b0110 give 0b0111: index 2 passes and index 3 is refused.
        rates |= device.rate_mask;
    }
    for (const SimControlAction& action : options.at) {
        if (action.operation != SimDriverOperation::rate) {
            continue;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%g", double(action.at.count()) / 1e9);
        const std::string what =
            "--at " + std::string(seconds) + ":rate=" + std::to_string(action.value);
        // Must come before the shift and the table lookup below: the value can be as large as
        // 4294967295, and shifting a 32-bit number by 32 or more is undefined.
        if (action.value >= pelm::vorl::kClockRateCount) {
            throw SimHostOptionError(what + ": the rate is an index from 0 to " +
                                     std::to_string(pelm::vorl::kClockRateCount - 1));
        }
        if ((rates & (1u << action.value)) == 0) {
            std::string supported;
            for (uint32_t clock = 0; clock < pelm::vorl::kClockRateCount; ++clock) {
                if ((rates & (1u << clock)) != 0) {
                    supported += (supported.empty() ? "" : ", ") +
                                 std::to_string(pelm::vorl::kClockRatesHz[clock]);
                }
            }
            throw SimHostOptionError(
                what + ": no device supports " +
                std::to_string(pelm::vorl::kClockRatesHz[action.value]) + " Hz" +
                (supported.empty() ? std::string() : " (they support " + supported + " Hz)"));
        }
    }
    if (!options.dropped_host_packets.empty() &&
        (config.devices.empty() || config.devices.front().receivers.empty())) {
        throw SimHostOptionError("--fault drop-host-packet needs a first device with a receiver");
    }
}

std::string run_summary(const nlohmann::ordered_json& report, kernel::Nanos uptime) {
    // The report must hold "devices", each with a "state", and "bus" with its "errors". at()
    // throws on a missing key, which run_simhost prints as an unexpected error.
    size_t ready = 0;
    const nlohmann::ordered_json& devices = report.at("devices");
    for (const nlohmann::ordered_json& device : devices) {
        ready += device.at("state") == pelm::vorl::DEVICE_STATE_NORMAL ? 1 : 0;
    }
    uint64_t errors = 0;
    for (const auto& [kind, count] : report.at("bus").at("errors").items()) {
        // Adds up the counts of all kinds: two of one kind and one of another make 3 errors.
        errors += count.get<uint64_t>();
    }
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.3f", double(uptime.count()) / 1e9);
    return std::string("olbin-simhost: ") + seconds + " s of machine time, " +
           std::to_string(ready) + " of " + std::to_string(devices.size()) + " devices ready, " +
           std::to_string(errors) + (errors == 1 ? " error" : " errors");
}

// The actions keep the raw `notes` and `audio` pointers, so both objects must outlive the plan.
// What they need from `options` is copied into them.
std::vector<SimTimedAction> simhost_plan(const SimHostOptions& options, std::ostream* notes,
                                         SimHostAudio* audio) {
    std::vector<SimTimedAction> plan;
    // Goes in first so that the stable sort leaves it ahead of any other action at time 0.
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
        // `control` and `what` are captured by value because the action runs long after this loop
        // has ended. A refused operation is only noted; the run goes on.
        plan.push_back({control.at, what, [control, what, notes](SimComputer& computer) {
                            const IOReturn result =
                                call_driver_control(computer, control.operation, control.value);
                            if (result != kIOReturnSuccess && notes != nullptr) {
                                std::ostringstream line;
                                line << "olbin-simhost: " << what << " at "
                                     << control.at.count() / 1e9 << " s: " << IOReturnName(result)
                                     << "\n";
                                // One write: the kernel log goes to standard error meanwhile.
                                *notes << line.str();
                            }
                        }});
    }
    // run_plan relies on ascending times. Stability keeps the order of insertion for equal ones: a
    // bus reset before an --at action, and --at actions as given.
    std::stable_sort(plan.begin(), plan.end(),
                     [](const SimTimedAction& a, const SimTimedAction& b) { return a.at < b.at; });
    return plan;
}

// Due times count from the clock at entry, not from the previous action, so delays do not add up.
// Entered at 3 s of uptime with actions at 2 s and 5 s and a run of 10 s, it acts at 5 s and 8 s
// and stops at 13 s.
void run_plan(SimComputer& computer, const std::vector<SimTimedAction>& plan,
              kernel::Nanos run_for) {
    const kernel::Nanos start = computer.now();
    for (const SimTimedAction& action : plan) {
        const kernel::Nanos due = start + action.at;
        // An action may itself move the clock on. One that is already due then runs at once, late,
        // instead of being skipped or asking for a negative duration.
        if (due > computer.now()) {
            computer.run_for(due - computer.now());
        }
        action.act(computer);
    }
    const kernel::Nanos end = start + run_for;
    // Time spent inside actions counts towards the run, so only the remainder is added, and
    // nothing when the end has passed.
    if (end > computer.now()) {
        computer.run_for(end - computer.now());
    }
}

int run_simhost(const SimHostOptions& options, std::ostream& out, std::ostream& err) {
    try {
        SimComputerConfig config = SimComputerConfig::from_file(options.config_path);
        try {
            // The inner try gives options that do not fit the configuration their own exit status,
            // 2. The outer handlers would call them an unexpected error and return 1.
            check_options_against(options, config);
        } catch (const SimHostOptionError& error) {
            err << "olbin-simhost: " + std::string(error.what()) + "\n";
            return 2;
        }
        apply_audio_options(options, config);
        SimComputerOptions computer_options;
        computer_options.mode =
            options.virtual_time ? kernel::ClockMode::Virtual : kernel::ClockMode::Real;
        computer_options.capture_path = options.capture_path;
        computer_options.echo_log = true;
        SimComputer computer(config, computer_options);
        // Declared after the computer it is constructed with, so it is destroyed first.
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
            // A failed serve returns at once, without report or summary.
            if (const int status = serve_simhost(computer, serve, serving, err); status != 0) {
                return status;
            }
        } else {
            // The temporary plan lives until run_plan returns, and `audio` lives longer still, so
            // the pointers inside the actions stay valid.
            run_plan(computer, simhost_plan(options, &err, audio.get()), options.run_for);
        }
        // Captures and recording end before the report is built. Their error texts are held back
        // until it is printed, so a failed file still leaves the report, followed by exit status
        // 1.
        const std::string capture_error = computer.stop_captures();
        const std::string recording_error = audio != nullptr ? audio->finish() : std::string();
        SimReport report = SimReport::standard();
        if (audio != nullptr) {
            report.add_section([&audio](SimComputer&, nlohmann::ordered_json& out) {
                out["audio"] = audio->report();
            });
        }
        // Built even without --report, because the summary takes its counts from it.
        const nlohmann::ordered_json built = report.build(computer);
        if (options.report) {
            // Nicknames come from devices and may hold any bytes: never fail the report on them.
            out << built.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                << "\n";
        } else {
            out << run_summary(built, computer.now()) << "\n";
        }
        if (!recording_error.empty()) {
            err << "olbin-simhost: " + recording_error + "\n";
            return 1;
        }
        if (!capture_error.empty()) {
            // The packets before the failure stay readable, but the capture is not whole.
            err << "olbin-simhost: " + capture_error + "\n";
            return 1;
        }
        return 0;
    } catch (const SimDescriptionError& error) {
        err << "olbin-simhost: " + std::string(error.what()) + "\n";
    } catch (const SimComputerError& error) {
        err << "olbin-simhost: " + std::string(error.what()) + "\n";
    } catch (const SimCaptureError& error) {
        err << "olbin-simhost: " + std::string(error.what()) + "\n";
    } catch (const std::exception& error) {
        // Anything else is a fault of the simulator itself; still one line, still exit 1.
        err << "olbin-simhost: unexpected error: " + std::string(error.what()) + "\n";
    }
    // Each handler above prints its line and falls through to here. The one for std::exception has
    // to stay last, since it also matches the types derived from it.
    return 1;
}

} // namespace olbin::sim
