/*
 * Maps class names to metaclass pointers, with each table access under one mutex. alloc looks the
 * class up through find and creates the instance after the lock is dropped. The table stores bare
 * pointers and takes no reference, so a metaclass must be removed before it goes away.
 */
#include "platform/kernel/ClassRegistry.h"

#include "platform/kernel/OSMetaClass.h"

namespace olbin::kernel {

bool ClassRegistry::add(const OSMetaClass* meta) {
    if (!meta)
        return false;
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry alone: adding the same metaclass twice succeeds, a
    // different one of that name is refused.
    auto [it, inserted] = classes_.emplace(meta->getClassName(), meta);
    return inserted || it->second == meta;
}

bool ClassRegistry::remove(const OSMetaClass* meta) {
    if (!meta)
        return false;
    std::lock_guard lock(mutex_);
    auto it = classes_.find(meta->getClassName());
    // A metaclass whose add was refused must not remove the one that holds the name.
    if (it == classes_.end() || it->second != meta)
        return false;
    classes_.erase(it);
    return true;
}

const OSMetaClass* ClassRegistry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second;
}

OSObject* ClassRegistry::alloc(std::string_view name) const {
    const OSMetaClass* meta = find(name);
    return meta ? meta->alloc() : nullptr;
}

std::vector<std::string> ClassRegistry::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, meta] : classes_)
        names.push_back(name);
    return names;
}

} // namespace olbin::kernel
