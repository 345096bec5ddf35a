// Loads the driver into one simulated computer the way the system would: reads the bundle's
// property list, loads a private copy of the driver module (so each computer has its own
// driver globals), lets the module register its classes in the machine's class registry and
// hands the bundle's personalities to the machine's catalogue, whose matching then creates the
// bus manager on IOResources and one per-unit service for every matching FireWire unit.
//
// Order of life: load (machine running) ... machine.shutdown() ... unload() ... machine gone.
// The module's code must stay mapped while any of its objects lives, so unload comes only
// after the machine has shut down. Calls come from the thread that drives the machine.
#pragma once

#include "kext/OlbinFirewireModule.h"

#include <string>

class OSDictionary;

namespace olbin::kernel {
class Machine;
}

namespace olbin::driver {

class DriverLoader {
public:
    DriverLoader() = default;
    // Unloads when still loaded.
    ~DriverLoader();
    DriverLoader(const DriverLoader&) = delete;
    DriverLoader& operator=(const DriverLoader&) = delete;

    // Copies `module_path` to a private file, loads it and registers its classes, then adds
    // the personalities of `plist_path`. False with `error` set when any step fails; nothing
    // stays loaded then.
    bool load_module(kernel::Machine& machine, const std::string& module_path,
                     const std::string& plist_path, std::string* error);
    // The same with an entry point linked into the program (tests that link the driver's
    // classes statically; one machine at a time then shares the program's driver globals).
    bool load_linked(kernel::Machine& machine, OlbinFirewireModuleRegisterFn entry,
                     const std::string& plist_path, std::string* error);

    // Unregisters the classes and closes the module copy.
    void unload();

    bool loaded() const { return entry_ != nullptr; }
    // The bundle's property list (not retained), or null when not loaded.
    OSDictionary* bundle() const { return bundle_; }
    // The module copy's handle (dlopen), or null for a linked entry.
    void* module_handle() const { return handle_; }

    // Bundle identifier the property list must carry.
    static constexpr const char kBundleIdentifier[] = "qz.hollenwerk.driver.OlbinFirewire";

private:
    bool register_bundle(kernel::Machine& machine, const std::string& plist_path,
                         std::string* error);

    kernel::Machine* machine_ = nullptr;
    void* handle_ = nullptr;
    OlbinFirewireModuleRegisterFn entry_ = nullptr;
    OSDictionary* bundle_ = nullptr;
};

} // namespace olbin::driver
