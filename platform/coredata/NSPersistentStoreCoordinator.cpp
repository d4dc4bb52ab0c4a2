/*
 * Joins one object model to at most one open SQLite store and hands out the ID objects for its
 * rows. Adding a store finalizes the model, opens the file and gives the store a callback into the
 * ID tables. The store lock guards the open store, while idMutex_ guards the ID tables and a copy
 * of the store's identifier, so IDs can be looked up without the store lock.
 */
#include "coredata/NSPersistentStoreCoordinator.h"

#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/SQLiteStore.h"
#include "foundation/Log.h"

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
    : model_(std::move(model)) {}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator() = default;

std::shared_ptr<NSPersistentStore> NSPersistentStoreCoordinator::addPersistentStoreWithType(
    std::string_view type, std::string_view configuration, const NSURL& url, const ValueDictionary& options,
    NSError* error) {
    auto fail = [&](long code, std::string why) -> std::shared_ptr<NSPersistentStore> {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), code, std::move(why));
        return nullptr;
    };
    if (type != NSSQLiteStoreType) return fail(NSPersistentStoreInvalidTypeError, "Unknown store type " + std::string(type));
    if (!configuration.empty()) return fail(NSPersistentStoreInvalidTypeError, "Model configurations are not kept");
    if (!model_) return fail(NSCoreDataError, "The coordinator has no model");
    if (!url.isFileURL() || url.path().empty()) return fail(NSPersistentStoreInvalidTypeError, "The store URL is not a file URL");
    // This fixes the model even if a later step fails, for instance when the file cannot be
    // opened.
    if (!model_->finalize(error)) return nullptr;

    auto lock = lockStore();
    if (store_) return fail(NSPersistentStoreOperationError, "The coordinator already has a store");
    auto flag = [&](std::string_view key) {
        auto it = options.find(key);
        return it != options.end() && it->second.asBool().value_or(false);
    };
    // Migration needs both options; either one alone leaves it off.
    bool migrate = flag(NSMigratePersistentStoresAutomaticallyOption) && flag(NSInferMappingModelAutomaticallyOption);
    // The callback holds a plain pointer to this coordinator and takes idMutex_, so it must not
    // run after the coordinator is gone or while the calling thread holds that mutex.
    auto resolver = [this](const NSEntityDescription& entity, std::int64_t pk) { return objectIDForRow(entity, pk); };
    auto store = SQLiteStore::open(url.path(), model_, migrate, resolver, error);
    if (!store) return nullptr;
    {
        std::lock_guard idLock(idMutex_);
        identifier_ = store->identifier();
    }
    persistentStore_ = std::make_shared<NSPersistentStore>(std::string(type), url, store->identifier(), options);
    store_ = std::move(store);
    return persistentStore_;
}

std::vector<std::shared_ptr<NSPersistentStore>> NSPersistentStoreCoordinator::persistentStores() const {
    auto lock = lockStore();
    if (!persistentStore_) return {};
    return {persistentStore_};
}

bool NSPersistentStoreCoordinator::removePersistentStore(const std::shared_ptr<NSPersistentStore>& store, NSError* error) {
    auto lock = lockStore();
    // The null check matters: without a store persistentStore_ is null too, and a null argument
    // would match it.
    if (!store || store != persistentStore_) {
        if (error)
            *error = NSError(std::string(NSCocoaErrorDomain), NSPersistentStoreOperationError,
                             "The store does not belong to this coordinator");
        return false;
    }
    store_.reset();
    persistentStore_.reset();
    return true;
}

std::string NSPersistentStoreCoordinator::storeIdentifier() const {
    auto lock = lockStore();
    return store_ ? store_->identifier() : std::string();
}

NSManagedObjectIDPtr* NSPersistentStoreCoordinator::IDTable::find(std::int64_t primaryKey) {
    if (primaryKey >= 0 && static_cast<std::uint64_t>(primaryKey) < dense.size()) {
        auto& slot = dense[static_cast<std::size_t>(primaryKey)];
        return slot ? &slot : nullptr;
    }
    auto it = sparse.find(primaryKey);
    return it == sparse.end() ? nullptr : &it->second;
}

void NSPersistentStoreCoordinator::IDTable::set(std::int64_t primaryKey, NSManagedObjectIDPtr objectID) {
    // Keeps one far-off key from blowing up the vector. While dense is empty it takes keys 0 to
    // 1023; key 1000 makes it 1001 long, and the limit becomes 2 * 1001 + 1024 = 3026.
    if (primaryKey >= 0 && static_cast<std::uint64_t>(primaryKey) < 2 * dense.size() + 1024) {
        auto index = static_cast<std::size_t>(primaryKey);
        if (index >= dense.size()) dense.resize(index + 1);
        dense[index] = std::move(objectID);
        return;
    }
    sparse[primaryKey] = std::move(objectID);
}

NSManagedObjectIDPtr NSPersistentStoreCoordinator::objectIDForRow(const NSEntityDescription& entity, std::int64_t primaryKey) {
    // Search and creation share one lock, so two threads asking for the same new row do not each
    // make an ID.
    std::lock_guard lock(idMutex_);
    auto& table = ids_[&entity];
    if (auto* known = table.find(primaryKey)) return *known;
    auto id = std::make_shared<NSManagedObjectID>(NSManagedObjectID::Token(), model_, &entity, primaryKey, identifier_);
    table.set(primaryKey, id);
    return id;
}

void NSPersistentStoreCoordinator::registerPermanentID(const NSManagedObjectIDPtr& objectID, std::int64_t primaryKey) {
    std::lock_guard lock(idMutex_);
    // The ID changes in place and enters the table under one lock, so objectIDForRow() cannot make
    // another object for the row in between. The ID's own mutex is taken inside idMutex_; keep
    // that order.
    objectID->assignPrimaryKey(NSManagedObjectID::Token(), primaryKey, identifier_);
    ids_[&objectID->entity()].set(primaryKey, objectID);
}
