/*
 * Names private links as master ports and sends requests to the simulated computer. The control
 * operations go through control(), which finds the link of the master port, sends one SimControl
 * message and hands back the status and text of the reply; the uptime has a message type of its
 * own. The link is looked up anew for each request, so a lost default link is connected again by
 * the next one.
 */
#include "platform/user/SimHost.h"

#include "platform/user/HandleTable.h"
#include "platform/user/LinkDirectory.h"

#include <charconv>

namespace olbin::user {

namespace {

kern_return_t control(mach_port_t master, const wire::SimControl& request, std::string* message) {
    // Refused before a link is looked up or made; message is left untouched on this path and when
    // no link is found.
    if (request.text.size() > wire::kMaxTextBytes)
        return kIOReturnBadArgument;
    std::shared_ptr<Link> link;
    kern_return_t status = LinkDirectory::shared().link_for(master, link);
    if (status != kIOReturnSuccess)
        return status;
    auto reply = link->transport().call(wire::MessageType::SimControl, request);
    wire::SimControlAnswer answer;
    // Filled whatever the status, since a refusal carries its reason here. A reply that cannot be
    // decoded gives an empty text, and the status is then all the caller has.
    if (message != nullptr)
        *message = reply.decode(answer) ? answer.message : std::string();
    return reply.status;
}

} // namespace

kern_return_t open_master_port(const std::string& path, mach_port_t* master) {
    if (master == nullptr)
        return kIOReturnBadArgument;
    std::shared_ptr<Link> link;
    kern_return_t status = Link::connect(path, link);
    // On failure no name is created and *master keeps its old value.
    if (status != kIOReturnSuccess)
        return status;
    *master = HandleTable::shared().add(std::make_shared<MasterPortObject>(link));
    return kIOReturnSuccess;
}

kern_return_t close_master_port(mach_port_t master) {
    auto port =
        HandleTable::shared().find_as<MasterPortObject>(master, UserObject::Kind::MasterPort);
    if (!port)
        return kIOReturnBadArgument;
    // Closed explicitly because releasing the name ends the link only with its last reference. If
    // this is the last one, finish_object calls close() again, so close() has to tolerate being
    // repeated.
    port->link->close();
    return IOObjectRelease(master);
}

void reset_default_link() {
    LinkDirectory::shared().reset_default();
}

kern_return_t sim_plug(mach_port_t master, const std::string& description_path,
                       std::string* message) {
    // Every operation uses the same number and text fields; the one it does not need is sent as 0
    // or empty.
    return control(master, wire::SimControl{wire::SimControlOp::Plug, 0, description_path},
                   message);
}

kern_return_t sim_unplug(mach_port_t master, uint64_t guid, std::string* message) {
    return control(master, wire::SimControl{wire::SimControlOp::Unplug, guid, {}}, message);
}

kern_return_t sim_bus_reset(mach_port_t master, std::string* message) {
    return control(master, wire::SimControl{wire::SimControlOp::BusReset, 0, {}}, message);
}

kern_return_t sim_set_device_faults(mach_port_t master, uint64_t guid,
                                    const std::string& faults_json, std::string* message) {
    return control(master, wire::SimControl{wire::SimControlOp::DeviceFaults, guid, faults_json},
                   message);
}

kern_return_t sim_driver_stop(mach_port_t master, std::string* message) {
    return control(master, wire::SimControl{wire::SimControlOp::DriverStop, 0, {}}, message);
}

kern_return_t sim_driver_start(mach_port_t master, std::string* message) {
    return control(master, wire::SimControl{wire::SimControlOp::DriverStart, 0, {}}, message);
}

kern_return_t sim_pin_peaks(mach_port_t master, uint64_t guid, const std::string& pins,
                            std::string* message) {
    return control(master, wire::SimControl{wire::SimControlOp::PinPeaks, guid, pins}, message);
}

kern_return_t sim_kernel_log(mach_port_t master, uint64_t first, std::string* lines,
                             uint64_t* next) {
    if (lines == nullptr || next == nullptr)
        return kIOReturnBadArgument;
    std::string answer;
    const kern_return_t status =
        control(master, wire::SimControl{wire::SimControlOp::KernelLog, first, {}}, &answer);
    if (status != kIOReturnSuccess)
        return status;
    // The first line of the answer is the next sequence number in decimal and the rest is the log
    // text. An answer of "57", a newline and two log lines gives 57 in next and those two lines in
    // lines.
    const size_t end = answer.find('\n');
    if (end == std::string::npos)
        return kIOReturnIPCError;
    uint64_t value = 0;
    const auto [stop, error] = std::from_chars(answer.data(), answer.data() + end, value);
    // The number must fill the whole first line: "57x" stops early, while an empty line or a value
    // beyond 64 bits sets error. Both outputs are written only after this check, so a malformed
    // answer leaves them unchanged.
    if (error != std::errc() || stop != answer.data() + end)
        return kIOReturnIPCError;
    *next = value;
    *lines = answer.substr(end + 1);
    return kIOReturnSuccess;
}

kern_return_t sim_uptime(mach_port_t master, uint64_t* uptime_ns) {
    if (uptime_ns == nullptr)
        return kIOReturnBadArgument;
    std::shared_ptr<Link> link;
    kern_return_t status = LinkDirectory::shared().link_for(master, link);
    if (status != kIOReturnSuccess)
        return status;
    auto reply = link->transport().call(wire::MessageType::Uptime);
    wire::UptimeAnswer answer;
    // Checked before decoding, so a failed call reports its own status and kIOReturnIPCError is
    // left for a successful reply whose body cannot be read.
    if (reply.status != kIOReturnSuccess)
        return reply.status;
    if (!reply.decode(answer))
        return kIOReturnIPCError;
    *uptime_ns = answer.uptime_ns;
    return kIOReturnSuccess;
}

} // namespace olbin::user
