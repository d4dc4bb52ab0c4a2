#pragma once
// Key-value access by name, for stored objects and for any value object that wants its members reachable
// by key paths in predicates and sort descriptors ("name.value" reaches `value` of the object stored in
// `name`).
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

class NSManagedObjectID;

class NSKeyValueCoding {
public:
    virtual ~NSKeyValueCoding() = default;
    // Null for an unknown key.
    virtual Value valueForKey(std::string_view key) const = 0;
    // For stored objects: their ID, by which predicates and sorts compare objects, so that the same object
    // seen in two contexts compares equal. Null for value objects.
    virtual const NSManagedObjectID* identityForComparison() const { return nullptr; }
};

// Splits "a.b.c" into its components.
std::vector<std::string> splitKeyPath(std::string_view keyPath);

// Follows key path components from a value: through stored objects and other NSKeyValueCoding objects and
// through dictionaries; over an array, each element is followed and the results are collected into an
// array. A missing step gives null.
Value valueForKeyPathComponents(const Value& start, const std::vector<std::string>& components, std::size_t from = 0);
Value valueForKeyPathOfValue(const Value& start, std::string_view keyPath);
