// Converts between function pointer types through the generic `void (*)()`: event sources
// store each subclass's action in one field and call it with its real signature. Internal.
#pragma once

namespace olbin::kernel::detail {

template <class To, class From> To function_cast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

} // namespace olbin::kernel::detail
