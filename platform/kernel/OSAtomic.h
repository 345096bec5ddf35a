// Atomic operations on plain integers and pointers, as the driver uses them to share counters
// between its work loop and the FireWire and isochronous contexts. Every operation is
// sequentially consistent. The arithmetic ones return the value before the operation.
#pragma once

#include "platform/kernel/IOTypes.h"

inline SInt32 OSAddAtomic(SInt32 amount, volatile SInt32* address) {
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}
inline SInt32 OSIncrementAtomic(volatile SInt32* address) {
    return OSAddAtomic(1, address);
}
inline SInt32 OSDecrementAtomic(volatile SInt32* address) {
    return OSAddAtomic(-1, address);
}

// The same on unsigned counters (wrapping).
inline UInt32 OSAddAtomic(SInt32 amount, volatile UInt32* address) {
    return __atomic_fetch_add(address, static_cast<UInt32>(amount), __ATOMIC_SEQ_CST);
}
inline UInt32 OSIncrementAtomic(volatile UInt32* address) {
    return OSAddAtomic(1, address);
}
inline UInt32 OSDecrementAtomic(volatile UInt32* address) {
    return OSAddAtomic(-1, address);
}

inline SInt64 OSAddAtomic64(SInt64 amount, volatile SInt64* address) {
    return __atomic_fetch_add(address, amount, __ATOMIC_SEQ_CST);
}

// Returns the value before; the new value is (old | mask).
inline UInt32 OSBitOrAtomic(UInt32 mask, volatile UInt32* address) {
    return __atomic_fetch_or(address, mask, __ATOMIC_SEQ_CST);
}

// Stores `newValue` when `*address` equals `oldValue`; true when it did.
inline Boolean OSCompareAndSwap(UInt32 oldValue, UInt32 newValue, volatile UInt32* address) {
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}
inline Boolean OSCompareAndSwapPtr(void* oldValue, void* newValue, void* volatile* address) {
    return __atomic_compare_exchange_n(address, &oldValue, newValue, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

// Sets the whole `*address` to `newValue` and returns the old value.
inline UInt32 OSExchangeAtomic(UInt32 newValue, volatile UInt32* address) {
    return __atomic_exchange_n(address, newValue, __ATOMIC_SEQ_CST);
}

