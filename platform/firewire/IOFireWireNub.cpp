/*
 * Holds what devices, units and the local node share: a reference on the controller, and the node
 * id with the generation it belongs to. The id and generation are stored as a pair by
 * setNodeIDGeneration and read as a pair by the getters. Commands are built around the nub itself,
 * while pseudo address spaces are handed on to the controller. initNub must succeed before the nub
 * is used, and free drops the reference it took.
 */
#include "platform/firewire/IOFireWireNub.h"

#include "platform/firewire/IOFWCompareAndSwapCommand.h"
#include "platform/firewire/IOFWPseudoAddressSpace.h"
#include "platform/firewire/IOFWReadCommand.h"
#include "platform/firewire/IOFWWriteCommand.h"
#include "platform/firewire/IOFireWireController.h"

#include <utility>

namespace {

// A new command initialised with `operands`; null when its initAll refuses them.
template <typename Command, typename... Operands> Command* created(Operands&&... operands) {
    auto* command = new Command;
    // The fresh command carries one reference. Success passes it to the caller; a refusal drops it
    // here, so callers have only null to check for.
    if (!command->initAll(std::forward<Operands>(operands)...)) {
        command->release();
        return nullptr;
    }
    return command;
}

} // namespace

OSDefineMetaClassAndAbstractStructors(IOFireWireNub, IOService)

    bool IOFireWireNub::initNub(IOFireWireController* controller, OSDictionary* properties) {
    // Both checks come before the retain, so a nub that fails here leaves controller_ null and its
    // free has no controller reference to give back.
    if (controller == nullptr || !IOService::init(properties))
        return false;
    controller->retain();
    controller_ = controller;
    return true;
}

void IOFireWireNub::free() {
    // The controller goes before the base class tears down the rest; after a failed initNub the
    // pointer is still null.
    OSSafeReleaseNULL(controller_);
    IOService::free();
}

IOReturn IOFireWireNub::getNodeIDGeneration(UInt32& generation, UInt16& nodeID) const {
    generation = generation_;
    nodeID = nodeID_;
    return kIOReturnSuccess;
}

IOReturn IOFireWireNub::getNodeIDGeneration(UInt32& generation, UInt16& nodeID,
                                            UInt16& localID) const {
    generation = generation_;
    nodeID = nodeID_;
    // Without a controller the local id reads 0 and the call still succeeds, so the result code
    // does not tell the two cases apart.
    localID = controller_ != nullptr ? controller_->getLocalNodeID() : 0;
    return kIOReturnSuccess;
}

void IOFireWireNub::setNodeIDGeneration(UInt32 generation, UInt16 nodeID) {
    generation_ = generation;
    nodeID_ = nodeID;
    // The property mirrors the field, so both have to change together; the generation is kept in
    // the field alone.
    setProperty(gFireWireNodeID, nodeID, 16);
}

IOFireWireBus* IOFireWireNub::getBus() const {
    return controller_;
}

IOFWReadCommand* IOFireWireNub::createReadCommand(FWAddress devAddress, IOMemoryDescriptor* hostMem,
                                                  FWDeviceCallback completion, void* refcon,
                                                  bool failOnReset) {
    return created<IOFWReadCommand>(this, devAddress, hostMem, completion, refcon, failOnReset);
}

IOFWWriteCommand* IOFireWireNub::createWriteCommand(FWAddress devAddress,
                                                    IOMemoryDescriptor* hostMem,
                                                    FWDeviceCallback completion, void* refcon,
                                                    bool failOnReset) {
    return created<IOFWWriteCommand>(this, devAddress, hostMem, completion, refcon, failOnReset);
}

IOFWCompareAndSwapCommand* IOFireWireNub::createCompareAndSwapCommand(
    FWAddress devAddress, const UInt32* cmpVal, const UInt32* newVal, int size,
    FWDeviceCallback completion, void* refcon, bool failOnReset) {
    return created<IOFWCompareAndSwapCommand>(this, devAddress, cmpVal, newVal, size, completion,
                                              refcon, failOnReset);
}

IOFWPseudoAddressSpace* IOFireWireNub::createPseudoAddressSpace(FWAddress* addr, UInt32 len,
                                                                FWReadCallback reader,
                                                                FWWriteCallback writer,
                                                                void* refcon) {
    if (controller_ == nullptr)
        return nullptr;
    return controller_->createPseudoAddressSpace(addr, len, reader, writer, refcon);
}
