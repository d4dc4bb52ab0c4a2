#pragma once
// NSPersistentStoreCoordinator: the one door to a store file for the root contexts of one model. The file
// is SQLite, written with WAL and synchronous=NORMAL, created 0600 in a folder created 0700. A file written
// with an older model is migrated in place when the options allow it (attributes, relationships and
// entities added or removed; the rest of the data kept). A file that cannot be opened gives an error.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "coredata/NSManagedObjectID.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include "foundation/Value.h"

class NSEntityDescription;
class NSManagedObjectModel;
class SQLiteStore;

inline constexpr std::string_view NSSQLiteStoreType = "SQLite";
// Options of addPersistentStoreWithType: both true allow migrating a file of another model version.
inline constexpr std::string_view NSMigratePersistentStoresAutomaticallyOption = "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr std::string_view NSInferMappingModelAutomaticallyOption = "NSInferMappingModelAutomaticallyOption";

class NSPersistentStore : public NSObject {
public:
    const std::string& type() const { return type_; }
    const NSURL& URL() const { return url_; }
    const std::string& identifier() const { return identifier_; }
    const ValueDictionary& options() const { return options_; }

    NSPersistentStore(std::string type, NSURL url, std::string identifier, ValueDictionary options)
        : type_(std::move(type)), url_(std::move(url)), identifier_(std::move(identifier)), options_(std::move(options)) {}

private:
    std::string type_;
    NSURL url_;
    std::string identifier_;
    ValueDictionary options_;
};

class NSPersistentStoreCoordinator : public NSObject {
public:
    explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model);
    ~NSPersistentStoreCoordinator() override;

    const std::shared_ptr<NSManagedObjectModel>& managedObjectModel() const { return model_; }

    // Opens (creating it when missing) the SQLite file at the file URL. One store per coordinator.
    std::shared_ptr<NSPersistentStore> addPersistentStoreWithType(std::string_view type, std::string_view configuration,
                                                                  const NSURL& url, const ValueDictionary& options,
                                                                  NSError* error = nullptr);
    std::vector<std::shared_ptr<NSPersistentStore>> persistentStores() const;
    bool removePersistentStore(const std::shared_ptr<NSPersistentStore>& store, NSError* error = nullptr);

    // For the engine: the one ID object of a row, and the store under its lock.
    NSManagedObjectIDPtr objectIDForRow(const NSEntityDescription& entity, std::int64_t primaryKey);
    void registerPermanentID(const NSManagedObjectIDPtr& objectID, std::int64_t primaryKey);
    std::unique_lock<std::recursive_mutex> lockStore() const { return std::unique_lock(storeMutex_); }
    SQLiteStore* sqliteStore() const { return store_.get(); }  // under lockStore()
    std::string storeIdentifier() const;

private:
    std::shared_ptr<NSManagedObjectModel> model_;
    mutable std::recursive_mutex storeMutex_;
    std::unique_ptr<SQLiteStore> store_;
    std::shared_ptr<NSPersistentStore> persistentStore_;
    mutable std::mutex idMutex_;
    std::string identifier_;
    // The IDs of one entity's rows. Keys are given out one after another, so most sit in a vector indexed
    // by key (a fetch looks up every row it reads); a key far beyond the others goes to the map.
    struct IDTable {
        std::vector<NSManagedObjectIDPtr> dense;
        std::unordered_map<std::int64_t, NSManagedObjectIDPtr> sparse;
        NSManagedObjectIDPtr* find(std::int64_t primaryKey);
        void set(std::int64_t primaryKey, NSManagedObjectIDPtr objectID);
    };
    std::unordered_map<const NSEntityDescription*, IDTable> ids_;
};
