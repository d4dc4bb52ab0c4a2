/*
 * Wraps fetching, inserting, deleting, counting and saving on a store context into calls with
 * plain results. Attribute dictionaries become an AND of equality predicates, and both the
 * attribute fetch and the fetch-or-insert end in the predicate form of fetchObjects. The blocks
 * write to local variables by reference, which works because performBlockAndWait finishes the
 * block before the function returns. Inserts and deletes stay pending until saveContext, or
 * saveStack, which climbs from the given context to the one without a parent.
 */
#include "store/NSManagedObjectContext+Records.h"

#include "coredata/NSEntityDescription.h"
#include "coredata/NSFetchRequest.h"
#include "foundation/Log.h"

std::vector<NSManagedObjectPtr> fetchObjects(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                             long fetchLimit, const NSPredicatePtr& predicate,
                                             const std::vector<NSSortDescriptor>& sortDescriptors) {
    std::vector<NSManagedObjectPtr> result;
    if (!context) return result;
    NSFetchRequest request{std::string(entityName)};
    request.setPredicate(predicate);
    request.setSortDescriptors(sortDescriptors);
    // Zero is the request's value for no limit, so -5 becomes 0 here instead of wrapping to a huge
    // unsigned number.
    request.setFetchLimit(fetchLimit > 0 ? static_cast<std::size_t>(fetchLimit) : 0);
    context->performBlockAndWait([&] {
        NSError error;
        auto objects = context->executeFetchRequest(request, &error);
        if (objects) result = std::move(*objects);
        else NSLog("Error while fetching objects: {}", error.localizedDescription());
    });
    return result;
}

namespace {

// No dictionary gives a null predicate; an empty one gives an AND of no parts, which is true for
// every object. The entries identifier 7 and order 2 become "identifier == 7 AND order == 2".
NSPredicatePtr predicateForAttributes(const std::optional<ValueDictionary>& attributes) {
    if (!attributes) return nullptr;
    std::vector<NSPredicatePtr> parts;
    parts.reserve(attributes->size());
    for (auto& [key, value] : *attributes) {
        NSError error;
        // %K inserts the key as a key path and %@ the value as a constant, so neither is parsed as
        // predicate text.
        auto part = NSPredicate::predicateWithFormat("%K == %@", {Value(key), value}, &error);
        if (!part) {
            // A key that is no key path can match nothing.
            NSLog("Error while fetching objects: {}", error.localizedDescription());
            // One false part makes the whole AND false. Dropping the part instead would widen the
            // match to objects that fit only the other attributes.
            part = NSPredicate::predicateWithValue(false);
        }
        parts.push_back(std::move(part));
    }
    return NSCompoundPredicate::andPredicateWithSubpredicates(std::move(parts));
}

}  // namespace

std::vector<NSManagedObjectPtr> fetchObjects(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                             long fetchLimit, const std::optional<ValueDictionary>& attributes,
                                             const std::vector<NSSortDescriptor>& sortDescriptors) {
    return fetchObjects(context, entityName, fetchLimit, predicateForAttributes(attributes), sortDescriptors);
}

NSManagedObjectPtr fetchObject(const NSManagedObjectContextPtr& context, std::string_view entityName,
                               const std::optional<ValueDictionary>& attributes) {
    // No sort descriptors are given, so among several matches the store decides which one comes
    // back.
    auto objects = fetchObjects(context, entityName, 1, attributes);
    return objects.empty() ? nullptr : objects.front();
}

NSManagedObjectPtr insertObject(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                const std::optional<ValueDictionary>& attributes) {
    NSManagedObjectPtr object;
    if (!context) return object;
    context->performBlockAndWait([&] {
        object = NSEntityDescription::insertNewObjectForEntityForName(entityName, context);
        if (object && attributes)
            for (auto& [key, value] : *attributes) object->setValue(value, key);
    });
    return object;
}

NSManagedObjectPtr prepareObject(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                 const std::optional<ValueDictionary>& attributes) {
    // The fetch and the insert run in separate perform blocks, so other work on the context can
    // come between them unless the caller is already inside one.
    if (auto existing = fetchObject(context, entityName, attributes)) return existing;
    return insertObject(context, entityName, attributes);
}

void deleteObjects(const NSManagedObjectContextPtr& context, const std::vector<NSManagedObjectPtr>& objects) {
    if (!context) return;
    context->performBlockAndWait([&] {
        for (auto& object : objects) context->deleteObject(object);
    });
}

std::size_t countOfObjects(const NSManagedObjectContextPtr& context, std::string_view entityName,
                           const NSPredicatePtr& predicate) {
    if (!context) return 0;
    NSFetchRequest request{std::string(entityName)};
    request.setPredicate(predicate);
    request.setIncludesPropertyValues(false);
    // Objects of subentities are not counted, whereas fetchObjects leaves this setting at the
    // request's default.
    request.setIncludesSubentities(false);
    std::size_t count = 0;
    context->performBlockAndWait([&] {
        NSError error;
        count = context->countForFetchRequest(request, &error);
        if (count == NSNotFound) {
            // Callers take the answer as a plain count.
            NSLog("Error while counting objects: {}", error.localizedDescription());
            count = 0;
        }
    });
    return count;
}

bool saveContext(const NSManagedObjectContextPtr& context) {
    if (!context) return false;
    NSError error;
    if (context->save(&error)) return true;
    NSLog("Failed to save due to {}", error.description());
    return false;
}

bool saveStack(const NSManagedObjectContextPtr& context) {
    bool allSaved = true;
    // Saving a child context moves its changes only into its parent, so the child must be saved
    // first for them to reach the file.
    for (auto current = context; current; current = current->parentContext()) {
        current->performBlockAndWait([&] {
            // Leaves only this block; the loop still goes on to the parent, which may have changes
            // of its own.
            if (!current->hasChanges()) return;
            NSError error;
            if (!current->save(&error)) {
                NSLog("Core data error while stack saving: {}", error.localizedDescription());
                allSaved = false;
            }
        });
    }
    return allSaved;
}

NSManagedObjectPtr refetchObject(const NSManagedObjectContextPtr& context, const NSManagedObjectPtr& object) {
    if (!context || !object) return nullptr;
    auto own = object->managedObjectContext();
    if (own == context) return object;
    if (!own) return nullptr;
    NSManagedObjectIDPtr objectID;
    // Managed objects are bound to their context, but their identifiers may cross over, so the
    // identifier is read on the object's own context and looked up on the other.
    own->performBlockAndWait([&] { objectID = object->objectID(); });
    NSManagedObjectPtr found;
    context->performBlockAndWait([&] { found = context->existingObjectWithID(objectID); });
    return found;
}
