#pragma once
// Record operations on any store context: fetch by predicate or by attribute values, insert, fetch-or-insert,
// delete, count, save one context and save up the chain of parents. Each does its store work inside the
// context's perform-and-wait (saveContext excepted), so any thread may call them; store errors go to the
// log and the results are plain (an empty list, nothing, 0, false).
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"

// No practical limit.
inline constexpr long kDefaultFetchLimit = 2147483647;

// The objects of the entity matching the predicate (all for none), in the descriptors' order (the store's
// for none), at most fetchLimit of them (a limit below 1 places none).
std::vector<NSManagedObjectPtr> fetchObjects(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                             long fetchLimit = kDefaultFetchLimit,
                                             const NSPredicatePtr& predicate = nullptr,
                                             const std::vector<NSSortDescriptor>& sortDescriptors = {});
// The same with "key == value" for every entry of the attributes, all holding; nothing given matches every
// object, and so does an empty dictionary.
std::vector<NSManagedObjectPtr> fetchObjects(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                             long fetchLimit, const std::optional<ValueDictionary>& attributes,
                                             const std::vector<NSSortDescriptor>& sortDescriptors = {});
// One object matching the attributes, or null.
NSManagedObjectPtr fetchObject(const NSManagedObjectContextPtr& context, std::string_view entityName,
                               const std::optional<ValueDictionary>& attributes = std::nullopt);
// A new object of the entity carrying the attributes (set by key); not saved. Null when the model has no
// such entity.
NSManagedObjectPtr insertObject(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                const std::optional<ValueDictionary>& attributes = std::nullopt);
// The object matching the attributes, or a new one carrying them. Two contexts preparing the same key at
// once may both insert.
NSManagedObjectPtr prepareObject(const NSManagedObjectContextPtr& context, std::string_view entityName,
                                 const std::optional<ValueDictionary>& attributes = std::nullopt);
// Marks the objects deleted; not saved.
void deleteObjects(const NSManagedObjectContextPtr& context, const std::vector<NSManagedObjectPtr>& objects);
// The number of matching objects, loading none; 0 when the store fails (logged).
std::size_t countOfObjects(const NSManagedObjectContextPtr& context, std::string_view entityName,
                           const NSPredicatePtr& predicate = nullptr);
// Saves the context on the calling thread, which must be the context's own (the main thread for the main
// context, or inside one of its perform blocks). False (logged) on failure; the changes stay pending.
bool saveContext(const NSManagedObjectContextPtr& context);
// Saves the context if it has changes, then each parent in turn, up to the store file. A failed save is
// logged and the climb goes on; the answer is false when any save failed.
bool saveStack(const NSManagedObjectContextPtr& context);

// The same stored object as seen by the context: the object itself when it is the context's, null when it
// has no context or the context cannot find it (never saved, or deleted).
NSManagedObjectPtr refetchObject(const NSManagedObjectContextPtr& context, const NSManagedObjectPtr& object);
template <class T>
std::shared_ptr<T> fetchObject(const NSManagedObjectContextPtr& context, const std::shared_ptr<T>& object) {
    return std::dynamic_pointer_cast<T>(refetchObject(context, object));
}
