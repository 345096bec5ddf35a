// The classes one machine can create by name: the factories behind the personalities' IOClass
// and the IOUserClientClass property. Each loaded instance of a driver module registers its own
// classes here, so two machines in one process never share a class table.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class OSMetaClass;
class OSObject;

namespace olbin::kernel {

class ClassRegistry {
public:
    // False when another class of that name is registered already (the first one stays).
    bool add(const OSMetaClass* meta);
    // True when `meta` was registered.
    bool remove(const OSMetaClass* meta);
    const OSMetaClass* find(std::string_view name) const;
    // A new instance (retain count 1, not yet initialised), or null for an unknown or abstract
    // class.
    OSObject* alloc(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, const OSMetaClass*, std::less<>> classes_;
};

} // namespace olbin::kernel
