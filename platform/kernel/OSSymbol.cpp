/*
 * Makes a new symbol on each call through OSString's initialiser, so equal names are separate
 * objects.
 */
#include "platform/kernel/OSSymbol.h"

OSDefineMetaClassAndStructors(OSSymbol, OSString)

    const OSSymbol* OSSymbol::withCString(const char* cString) {
    if (!cString)
        return nullptr;
    auto* symbol = new OSSymbol;
    if (!symbol->initWithCString(cString)) {
        symbol->release();
        return nullptr;
    }
    return symbol;
}
