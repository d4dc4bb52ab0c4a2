#pragma once
// The engine's own state of a stored object (not for application code).
#include <cstdint>
#include <memory>
#include <vector>

#include "coredata/NSManagedObjectID.h"
#include "foundation/Value.h"

class NSEntityDescription;
class NSManagedObjectContext;
class NSRelationshipDescription;

// One property's value: an attribute's value, or a relationship's destinations (at most one for to-one,
// in order for ordered to-many).
struct PropertySlot {
    Value value;
    std::vector<NSManagedObjectIDPtr> refs;
};
using SlotVector = std::vector<PropertySlot>;

bool slotsEqual(const PropertySlot& a, const PropertySlot& b, bool orderMatters);

struct ManagedObjectState {
    const NSEntityDescription* entity = nullptr;
    NSManagedObjectIDPtr objectID;
    // Set while the object is registered in a context (which holds it, and clears this when it goes).
    NSManagedObjectContext* context = nullptr;
    std::weak_ptr<NSManagedObjectContext> contextRef;

    SlotVector values;
    // The values as last loaded or saved; made on the first change.
    std::unique_ptr<SlotVector> committed;

    bool fault = false;      // values not loaded yet
    bool inserted = false;   // not yet in the parent or the file
    bool deleted = false;    // deletion pending
    bool unfulfillable = false;  // loading found no row

    // Versions. `attributeStamp` changes with every change of an attribute (or a deletion): a save that
    // brings changed attributes into a parent whose object's stamp moved since it was read is a conflict.
    // `revision` changes with every change at all, and tells a child that its copy is stale.
    std::uint64_t attributeStamp = 0;
    std::uint64_t revision = 0;
    // What the values were read from: the parent object's stamp and revision (child contexts), or the
    // row's version in the file (root contexts).
    std::uint64_t baseStamp = 0;
    std::uint64_t baseRevision = 0;
    std::int64_t rowVersion = 0;

    bool hasChangedValues() const;
    bool hasChangedAttributes() const;
    bool slotChanged(std::size_t slot) const;
};

// A copy of an object's values as one context hands them to a child.
struct ObjectSnapshot {
    NSManagedObjectIDPtr objectID;
    SlotVector values;
    std::uint64_t stamp = 0;
    std::uint64_t revision = 0;
};

// Fresh values for stamps and revisions, unique in the process.
std::uint64_t nextObjectStamp();
