/*
 * Brings a driver module and its property list into one machine and takes them out again, undoing
 * its work when a step fails. load_module maps a private copy and passes its entry point to
 * load_linked, which registers the classes and has register_bundle check the list and fill the
 * catalogue. entry_ alone tells whether a driver is loaded; handle_ stays null for a linked entry.
 * withdraw leaves the classes registered, reinstate then swaps in a new copy, and unload closes
 * the current and the retired copies.
 */
#include "kext/loader/DriverLoader.h"

#include "kext/loader/PlistReader.h"
#include "platform/kernel/IOService.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/OSIterator.h"
#include "platform/kernel/OSArray.h"
#include "platform/kernel/OSDictionary.h"
#include "platform/kernel/OSString.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace olbin::driver {

namespace {

// Copies `source` to a new private file and answers its path, or "" on failure.
std::string CopyToPrivateFile(const std::string& source, std::string* error) {
    // The copy must be a separate file: dlopen recognises a file it has already mapped and would
    // hand back the same module, globals included.
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr ? directory : "/tmp") + "/OlbinFirewire-XXXXXX.so";
    // mkstemps rewrites the X's in place, so it needs a writable, terminated array; 3 is the
    // length of the suffix ".so" that it must leave alone.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int out = mkstemps(path.data(), 3);
    if (out < 0) {
        *error = "cannot create a private copy: " + std::string(std::strerror(errno));
        return "";
    }
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n == 0) {
            break;
        }
        // A read error or a write of fewer bytes than were read ends the loop with ok false, so a
        // truncated copy is not handed on.
        ok = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
    }
    if (!ok) {
        *error = source + ": cannot be copied: " + std::string(std::strerror(errno));
    }
    if (in >= 0) {
        close(in);
    }
    close(out);
    if (!ok) {
        unlink(path.data());
        return "";
    }
    return std::string(path.data());
}

} // namespace

DriverLoader::~DriverLoader() {
    unload();
}

bool DriverLoader::load_module(kernel::Machine& machine, const std::string& module_path,
                               const std::string& plist_path, std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    if (loaded()) {
        message = "a driver is loaded already";
        return false;
    }
    const std::string copy = CopyToPrivateFile(module_path, &message);
    if (copy.empty()) {
        return false;
    }
    // The copy's mapping outlives its name: unlinking at once leaves nothing behind.
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Done before the handle is checked, so a failed dlopen leaves no file either.
    unlink(copy.c_str());
    if (handle == nullptr) {
        message = module_path + ": " + dlerror();
        return false;
    }
    auto entry =
        reinterpret_cast<OlbinFirewireModuleRegisterFn>(dlsym(handle, kOlbinFirewireModuleEntry));
    if (entry == nullptr) {
        message = module_path + ": no entry point " + kOlbinFirewireModuleEntry;
        dlclose(handle);
        return false;
    }
    handle_ = handle;
    module_path_ = module_path;
    plist_path_ = plist_path;
    // load_linked tests entry_, not handle_, so the handle stored above does not count as loaded.
    // On failure it has already called the entry to unregister, which leaves only the mapping to
    // close.
    if (!load_linked(machine, entry, plist_path, &message)) {
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

bool DriverLoader::load_linked(kernel::Machine& machine, OlbinFirewireModuleRegisterFn entry,
                               const std::string& plist_path, std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    if (loaded()) {
        message = "a driver is loaded already";
        return false;
    }
    // A failed registration may have got part of the way, so the entry is called again with false
    // to take back what it added.
    if (entry == nullptr || !entry(&machine.classes(), true)) {
        message = "the driver's classes could not be registered";
        if (entry != nullptr) {
            entry(&machine.classes(), false);
        }
        return false;
    }
    machine_ = &machine;
    entry_ = entry;
    if (!register_bundle(machine, plist_path, &message)) {
        entry_(&machine.classes(), false);
        entry_ = nullptr;
        machine_ = nullptr;
        return false;
    }
    return true;
}

// error must not be null here. What getObject answers is borrowed from bundle, so once the top
// object is known to be a dictionary, releasing it is the whole cleanup.
bool DriverLoader::register_bundle(kernel::Machine& machine, const std::string& plist_path,
                                   std::string* error) {
    OSObject* top = PlistReader::read_file(plist_path, error);
    OSDictionary* bundle = OSDynamicCast(OSDictionary, top);
    if (bundle == nullptr) {
        if (top != nullptr) {
            *error = plist_path + ": the top object is not a dictionary";
            top->release();
        }
        return false;
    }
    const OSString* identifier = OSDynamicCast(OSString, bundle->getObject("CFBundleIdentifier"));
    if (identifier == nullptr ||
        std::strcmp(identifier->getCStringNoCopy(), kBundleIdentifier) != 0) {
        *error = plist_path + ": bundle identifier is not " + std::string(kBundleIdentifier);
        bundle->release();
        return false;
    }
    OSDictionary* personalities =
        OSDynamicCast(OSDictionary, bundle->getObject("IOKitPersonalities"));
    if (personalities == nullptr || personalities->getCount() == 0) {
        *error = plist_path + ": no IOKitPersonalities";
        bundle->release();
        return false;
    }
    // personalities() reads bundle_, so the member is lent the dictionary for this one call. It is
    // set for good only after the catalogue has accepted the list, and a failed load leaves it
    // null.
    bundle_ = bundle;
    OSArray* list = this->personalities();
    bundle_ = nullptr;
    bool added = false;
    {
        kernel::Machine::Scope scope(machine);
        added = machine.catalogue().add_drivers(list, true);
    }
    list->release();
    if (!added) {
        *error = plist_path + ": no usable personality";
        bundle->release();
        return false;
    }
    bundle_ = bundle;
    return true;
}

// Needs bundle_ set and its IOKitPersonalities present, which register_bundle checks. The
// snapshot's keys arrive retained and are released one by one; the array holds its own references
// to the personalities.
OSArray* DriverLoader::personalities() const {
    OSDictionary* personalities =
        OSDynamicCast(OSDictionary, bundle_->getObject("IOKitPersonalities"));
    OSArray* list = OSArray::withCapacity(personalities->getCount());
    for (OSObject* key : personalities->copyIterationSnapshot()) {
        OSString* name = OSDynamicCast(OSString, key);
        OSObject* personality = name != nullptr ? personalities->getObject(name) : nullptr;
        if (personality != nullptr) {
            list->setObject(personality);
        }
        key->release();
    }
    return list;
}

bool DriverLoader::withdraw() {
    if (withdrawn_ || machine_ == nullptr || bundle_ == nullptr) {
        return false;
    }
    // Emptied first, so that matching has no personality left from which to start a service anew
    // while the old ones terminate.
    machine_->catalogue().clear();
    withdrawn_ = true;
    // The per-unit services first, then the bus manager, as the system unloads a driver.
    std::vector<std::string> classes;
    OSArray* list = personalities();
    for (unsigned i = 0; i < list->getCount(); ++i) {
        auto* personality = OSDynamicCast(OSDictionary, list->getObject(i));
        auto* name = personality ? OSDynamicCast(OSString, personality->getObject("IOClass"))
                                 : nullptr;
        if (name != nullptr &&
            std::find(classes.begin(), classes.end(), name->getCStringNoCopy()) == classes.end()) {
            // Inserting at the front reverses the list and the search drops repeats: IOClass
            // values A, B, A give B, A, so B's services are terminated before A's.
            classes.insert(classes.begin(), name->getCStringNoCopy());
        }
    }
    list->release();
    for (const std::string& name : classes) {
        OSDictionary* matching = IOService::serviceMatching(name.c_str());
        OSIterator* services = IOService::getMatchingServices(matching);
        matching->release();
        if (services == nullptr) {
            continue;
        }
        while (OSObject* object = services->getNextObject()) {
            if (auto* service = OSDynamicCast(IOService, object)) {
                service->terminate();
            }
        }
        services->release();
    }
    return true;
}

bool DriverLoader::reinstate(std::string* error) {
    if (!withdrawn_ || machine_ == nullptr) {
        if (error != nullptr) {
            *error = "the driver is not withdrawn";
        }
        return false;
    }
    kernel::Machine& machine = *machine_;
    entry_(&machine.classes(), false);
    if (handle_ != nullptr) {
        retired_handles_.push_back(handle_);
    }
    // load_module refuses to run while entry_ is set, so the members return to the unloaded state
    // first. If the load then fails, no driver is loaded and the retired handle still waits for
    // unload.
    handle_ = nullptr;
    entry_ = nullptr;
    machine_ = nullptr;
    OSSafeReleaseNULL(bundle_);
    withdrawn_ = false;
    const std::string module = module_path_;
    const std::string plist = plist_path_;
    return load_module(machine, module, plist, error);
}

// May be called again or with nothing loaded, as the steps are skipped once their members are
// null. The entry's code lies in the mapped module, so it must run before dlclose.
void DriverLoader::unload() {
    if (entry_ != nullptr && machine_ != nullptr) {
        machine_->catalogue().clear();
        entry_(&machine_->classes(), false);
    }
    entry_ = nullptr;
    machine_ = nullptr;
    OSSafeReleaseNULL(bundle_);
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    for (void* retired : retired_handles_) {
        dlclose(retired);
    }
    retired_handles_.clear();
    withdrawn_ = false;
}

} // namespace olbin::driver
