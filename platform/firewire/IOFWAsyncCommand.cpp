/*
 * Carries one transaction from submit to final status. execute() checks the target, the operands
 * and the generation, has the subclass build the request and hands it to the bus with a callback
 * tied to the current submission. The outcome returns through finished(), which turns the bus
 * result into an IOReturn, lets the subclass take the data and ends the command with complete().
 * request_ is the link to the bus: zero means there is nothing for abandon() to drop.
 */
#include "platform/firewire/IOFWAsyncCommand.h"

#include "platform/firewire/IOFireWireController.h"
#include "platform/firewire/IOFireWireNub.h"

#include <memory>
#include <utility>

using olbin::firewire::FireWireOutcome;
using olbin::firewire::FireWireRequest;
using olbin::firewire::FireWireTransferResult;

OSDefineMetaClassAndAbstractStructors(IOFWAsyncCommand, IOFWCommand)

    namespace {

    IOReturn status_of(FireWireTransferResult result) {
        switch (result) {
        case FireWireTransferResult::complete:
            return kIOReturnSuccess;
        case FireWireTransferResult::conflict_error:
            return kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseConflictError);
        case FireWireTransferResult::data_error:
            return kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseDataError);
        case FireWireTransferResult::type_error:
            return kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseTypeError);
        case FireWireTransferResult::address_error:
            return kIOFireWireResponseBase + static_cast<IOReturn>(kFWResponseAddressError);
        case FireWireTransferResult::no_answer:
            return kIOReturnTimeout;
        case FireWireTransferResult::bus_reset:
            return kIOFireWireBusReset;
        case FireWireTransferResult::no_node:
            return kIOReturnNoDevice;
        }
        // Reached only by a value that matches none of the cases.
        return kIOReturnError;
    }

} // namespace

bool IOFWAsyncCommand::initAsync(IOFireWireNub* target, FWAddress address,
                                 FWDeviceCallback completion, void* refcon, bool failOnReset) {
    if (target == nullptr || target->getController() == nullptr)
        return false;
    if (!initCommand(target->getController()->physicalBus().scheduler()))
        return false;
    target->retain();
    target_ = target;
    address_ = address;
    completion_ = completion;
    refcon_ = refcon;
    failOnReset_ = failOnReset;
    // Needs target_ set above. It replaces the node id the caller put in the address with the
    // nub's current one.
    updateGeneration();
    return true;
}

void IOFWAsyncCommand::free() {
    OSSafeReleaseNULL(target_);
    IOFWCommand::free();
}

void IOFWAsyncCommand::updateGeneration() {
    UInt16 nodeID = 0;
    target_->getNodeIDGeneration(generation_, nodeID);
    address_.nodeID = nodeID;
}

IOReturn IOFWAsyncCommand::execute() {
    // Cleared before the checks, so a refused submit reports 0 bytes and not the count of the
    // transaction before it.
    bytesTransferred_ = 0;
    IOFireWireController* controller = target_->getController();
    if (target_->isInactive() || controller == nullptr || controller->isInactive())
        return kIOReturnNoDevice;
    // Operands come before the generation check, so a bad argument is reported as such even when
    // the bus has been reset.
    const IOReturn operands = checkOperands();
    if (operands != kIOReturnSuccess)
        return operands;
    // With failOnReset the node id and generation stay those the command was made for.
    if (!failOnReset_)
        updateGeneration();
    olbin::firewire::FireWireBus& bus = controller->physicalBus();
    // With failOnReset, a command made in generation 5 and submitted in generation 6 stops here,
    // before a request is built.
    if (generation_ != bus.generation())
        return kIOFireWireBusReset;

    FireWireRequest request = makeRequest();
    // Set after makeRequest(), so these three fields overwrite whatever the subclass left in them.
    request.destination = address_.nodeID;
    request.generation = generation_;
    request.address = address_.offset();
    // The bus keeps the completion until the outcome or abandon(); it holds a reference so a
    // caller that lets go of the command early cannot leave the bus a dangling one.
    retain();
    // The deleter pairs with the retain() above: when the last copy of the callback is destroyed,
    // the bus's reference is given back, whether or not the callback ever ran.
    std::shared_ptr<IOFWAsyncCommand> self(this,
                                           [](IOFWAsyncCommand* command) { command->release(); });
    // Captured by value, because the member moves on when the command is submitted again.
    const uint64_t submission = this->submission();
    request_ =
        bus.send_from_host(std::move(request), [self, submission](const FireWireOutcome& outcome) {
            self->finished(submission, outcome);
        });
    return kIOReturnSuccess;
}

void IOFWAsyncCommand::finished(uint64_t submission, const FireWireOutcome& outcome) {
    // Drops an outcome that comes after the command ended or was resubmitted: one captured with
    // submission 3 is ignored while submission 4 is in progress.
    if (!Busy() || submission != this->submission())
        return;
    // Cleared before complete(), whose callback may submit again and store a new request id;
    // clearing it afterwards would lose that id.
    request_ = 0;
    IOReturn status = status_of(outcome.result);
    // The subclass takes its data before complete(), so it is in place when the waiter wakes or
    // the callback runs.
    if (status == kIOReturnSuccess)
        status = takeOutcome(outcome);
    complete(status);
}

void IOFWAsyncCommand::abandon() {
    if (request_ == 0)
        return;
    target_->getController()->physicalBus().abandon(request_);
    request_ = 0;
}

void IOFWAsyncCommand::callCompletion(IOReturn status) {
    if (completion_ != nullptr)
        completion_(refcon_, status, target_, this);
}
