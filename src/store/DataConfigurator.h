#pragma once
// DataConfigurator: where the object model and the store file are, and how a context gets the store. The
// store file is "Model.sqlite" in the Library folder, excluded from backups. A file that cannot be opened
// (damaged, foreign, or of a model that cannot be migrated) is moved aside with its -wal and -shm files
// under a time-stamped name, and an empty store is created in its place.
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/NSObject.h"
#include "foundation/NSURL.h"

class NSManagedObjectContext;
class NSManagedObjectModel;
class NSPersistentStoreCoordinator;

class DataConfigurator : public NSObject {
public:
    using ModelProvider = std::function<std::shared_ptr<NSManagedObjectModel>()>;

    // The one configurator: the application's current model and Library/Model.sqlite.
    static std::shared_ptr<DataConfigurator> sharedConfigurator();
    // The user's Library folder (where the store lives, whatever the name says).
    static NSURL documentsDirectoryURL();

    // The model is built on first use.
    DataConfigurator(ModelProvider modelProvider, NSURL persistentStoreURL);

    const NSURL& persistentStoreURL() const { return persistentStoreURL_; }
    std::shared_ptr<NSManagedObjectModel> managedObjectModel();

    // Gives the context the store, moving an unopenable file aside and trying once more. After a second
    // failure (logged as "Failed to configure context") the context has no store.
    void configureManagedObjectContext(const std::shared_ptr<NSManagedObjectContext>& context);

private:
    // Throws NSErrorException when the store cannot be added.
    std::shared_ptr<NSPersistentStoreCoordinator> addMainPersistentStoreCoordinator();
    bool moveStoreAside();

    ModelProvider modelProvider_;
    NSURL persistentStoreURL_;
    std::mutex modelMutex_;
    std::shared_ptr<NSManagedObjectModel> model_;
};
