/*
 * Builds the local node's nub: the base initialisation ties it to its controller, then the GUID is
 * kept both as a field and as a 64-bit property.
 */
#include "platform/firewire/IOFireWireLocalNode.h"

OSDefineMetaClassAndStructors(IOFireWireLocalNode, IOFireWireNub)

    IOFireWireLocalNode* IOFireWireLocalNode::withGUID(IOFireWireController* controller,
                                                       UInt64 guid) {
    auto* node = new IOFireWireLocalNode;
    if (!node->initNub(controller, nullptr)) {
        node->release();
        return nullptr;
    }
    node->guid_ = guid;
    node->setProperty(gFireWire_GUID, guid, 64);
    return node;
}
