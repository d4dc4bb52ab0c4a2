#pragma once
// NSManagedObject: one stored object in one context. Its properties are read and written by name; typed
// accessors sit on top for subclasses (`class ZDCard : public NSManagedObject` with `name()` reading
// stringForKey("name")). Setting a relationship keeps its inverse in step. Objects are made by the engine
// (through the entity's class factory) and used only on their context's queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coredata/ManagedObjectState.h"
#include "coredata/NSKeyValueCoding.h"
#include "coredata/NSManagedObjectID.h"
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class NSEntityDescription;
class NSManagedObjectContext;

class NSManagedObject : public NSObject, public NSKeyValueCoding {
public:
    NSManagedObject();
    ~NSManagedObject() override;

    const NSEntityDescription& entity() const;
    NSManagedObjectIDPtr objectID() const;
    // The owning context; null for an object deleted and saved, an insert rolled back, or once the context
    // is gone.
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const;

    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool isFault() const;
    bool hasChanges() const;
    // The properties changed since the object was loaded or last saved, with their new values.
    ValueDictionary changedValues() const;
    // The values as last loaded or saved.
    ValueDictionary committedValuesForKeys(const std::vector<std::string>& keys) const;

    // Key-value access. Attributes read as their value (null when absent); a to-one relationship as the
    // object or null; a to-many one as an array of objects (in order when ordered). Unknown keys read as
    // null and are logged. Final: fetches read stored attributes in place when they sort.
    Value valueForKey(std::string_view key) const final;
    Value valueForKeyPath(std::string_view keyPath) const;
    // Answers false (and logs) for an unknown key, a value of the wrong type, or an object of another
    // context or entity; the object is then unchanged.
    bool setValue(const Value& value, std::string_view key);

    // Typed access.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;  // 0 when absent
    double doubleForKey(std::string_view key) const;          // 0 when absent
    bool boolForKey(std::string_view key) const;              // false when absent
    std::optional<NSDate> dateForKey(std::string_view key) const;
    std::optional<NSData> dataForKey(std::string_view key) const;

    std::shared_ptr<NSManagedObject> objectForKey(std::string_view key) const;
    template <class T>
    std::shared_ptr<T> objectForKey(std::string_view key) const {
        return std::dynamic_pointer_cast<T>(objectForKey(key));
    }
    std::vector<std::shared_ptr<NSManagedObject>> objectsForKey(std::string_view key) const;
    template <class T>
    std::vector<std::shared_ptr<T>> objectsForKey(std::string_view key) const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : objectsForKey(key))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    bool setObjectForKey(const std::shared_ptr<NSManagedObject>& object, std::string_view key);
    bool setObjectsForKey(const std::vector<std::shared_ptr<NSManagedObject>>& objects, std::string_view key);
    // Adds to (at the end, for an ordered relationship) or removes from a to-many relationship.
    bool addObjectForKey(const std::shared_ptr<NSManagedObject>& object, std::string_view key);
    bool removeObjectForKey(const std::shared_ptr<NSManagedObject>& object, std::string_view key);

    std::string description() const override;
    const NSManagedObjectID* identityForComparison() const override { return state_.objectID.get(); }

    // The engine's own state of the object.
    ManagedObjectState& state() const { return state_; }

private:
    mutable ManagedObjectState state_;
};

using NSManagedObjectPtr = std::shared_ptr<NSManagedObject>;
