// The driver module's one entry point. The loader finds it by name in each loaded copy of the
// module and passes the class registry of the machine that loads it; the module registers its
// classes there, so personalities and user-client classes can name them.
#pragma once

namespace olbin::kernel {
class ClassRegistry;
}

// Name of the entry point for dlsym.
inline constexpr const char kOlbinFirewireModuleEntry[] = "OlbinFirewireModuleRegister";

extern "C" {
// Registers (with `add` true) or unregisters (false) every class of the driver. False when a
// class could not be added (one of that name exists) or removed; the others stay as done.
using OlbinFirewireModuleRegisterFn = bool (*)(olbin::kernel::ClassRegistry* registry, bool add);
bool OlbinFirewireModuleRegister(olbin::kernel::ClassRegistry* registry, bool add);
}
