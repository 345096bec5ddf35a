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

#include "shared/driver_module.h"

#include <string>
#include <vector>

class OSArray;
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

    // Withdraws the bundle's personalities and terminates every service of the driver's
    // classes, as unloading would while the module stays loaded; false when withdrawn already.
    // In the machine's context.
    bool withdraw();
    // Loads the driver again as a system reloads an unloaded driver: the withdrawn copy's
    // classes leave the registry (its code stays mapped until unload, for the objects that
    // still live), a fresh copy of the module registers its classes and personalities, and
    // matching starts. False with `error` when it was not withdrawn or the load fails.
    // In the machine's context.
    bool reinstate(std::string* error);
    bool withdrawn() const { return withdrawn_; }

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
    // The bundle's personalities, retained for the caller.
    OSArray* personalities() const;

    kernel::Machine* machine_ = nullptr;
    void* handle_ = nullptr;
    OlbinFirewireModuleRegisterFn entry_ = nullptr;
    OSDictionary* bundle_ = nullptr;
    bool withdrawn_ = false;
    std::string module_path_;
    std::string plist_path_;
    // Copies withdrawn by reinstate, closed by unload.
    std::vector<void*> retired_handles_;
};

} // namespace olbin::driver
