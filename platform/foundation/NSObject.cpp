/*
 * Describes an object by its runtime type name and address, and removes or looks up associated
 * values under their mutex.
 */
#include "foundation/NSObject.h"

#include <cstdio>
#include <typeinfo>

NSObject::~NSObject() = default;

std::string NSObject::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return std::string("<") + typeid(*this).name() + " " + buf + ">";
}

void NSObject::removeAssociated(std::string_view key) {
    std::lock_guard lock(assocMutex_);
    assoc_.erase(std::string(key));
}

// Ignores the stored type, so this can be true where associated<T> gives nullopt.
bool NSObject::hasAssociated(std::string_view key) const {
    std::lock_guard lock(assocMutex_);
    return assoc_.count(std::string(key)) != 0;
}
