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
    if (!model_->finalize(error)) return nullptr;

    auto lock = lockStore();
    if (store_) return fail(NSPersistentStoreOperationError, "The coordinator already has a store");
    auto flag = [&](std::string_view key) {
        auto it = options.find(key);
        return it != options.end() && it->second.asBool().value_or(false);
    };
    bool migrate = flag(NSMigratePersistentStoresAutomaticallyOption) && flag(NSInferMappingModelAutomaticallyOption);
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

NSManagedObjectIDPtr NSPersistentStoreCoordinator::objectIDForRow(const NSEntityDescription& entity, std::int64_t primaryKey) {
    std::lock_guard lock(idMutex_);
    auto& table = ids_[&entity];
    auto it = table.find(primaryKey);
    if (it != table.end()) return it->second;
    auto id = std::make_shared<NSManagedObjectID>(NSManagedObjectID::Token(), model_, &entity, primaryKey, identifier_);
    table.emplace(primaryKey, id);
    return id;
}

void NSPersistentStoreCoordinator::registerPermanentID(const NSManagedObjectIDPtr& objectID, std::int64_t primaryKey) {
    std::lock_guard lock(idMutex_);
    objectID->assignPrimaryKey(NSManagedObjectID::Token(), primaryKey, identifier_);
    ids_[&objectID->entity()][primaryKey] = objectID;
}
