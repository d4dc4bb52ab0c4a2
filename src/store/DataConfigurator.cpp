/*
 * Opens the SQLite store for a context and recovers when the file cannot be opened.
 * configureManagedObjectContext builds a coordinator from the model and the store file; if that
 * throws, moveStoreAside renames the file with its journals and the coordinator is built once
 * more. The model is built lazily and shared by both attempts, and the mutex guards only the
 * model.
 */
#include "store/DataConfigurator.h"

#include <ctime>

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "foundation/NSFileManager.h"
#include "store/StoreModel.h"

std::shared_ptr<DataConfigurator> DataConfigurator::sharedConfigurator() {
    // The static is initialised once even when several threads make the first call together. The
    // model provider is only stored here and runs at the first managedObjectModel call.
    static const auto& shared = *new auto(std::make_shared<DataConfigurator>(
        [] { return makeStoreModel(); }, documentsDirectoryURL().URLByAppendingPathComponent("Model.sqlite")));  // never freed: other threads may use it during exit
    return shared;
}

NSURL DataConfigurator::documentsDirectoryURL() {
    return NSURL::fileURLWithPath(NSFileManager::defaultManager().libraryDirectory());
}

DataConfigurator::DataConfigurator(ModelProvider modelProvider, NSURL persistentStoreURL)
    : modelProvider_(std::move(modelProvider)), persistentStoreURL_(std::move(persistentStoreURL)) {}

std::shared_ptr<NSManagedObjectModel> DataConfigurator::managedObjectModel() {
    // The lock is held while the provider runs, so two threads cannot both build a model. A null
    // result is not remembered: the next call asks the provider again.
    std::lock_guard lock(modelMutex_);
    if (!model_ && modelProvider_) model_ = modelProvider_();
    return model_;
}

std::shared_ptr<NSPersistentStoreCoordinator> DataConfigurator::addMainPersistentStoreCoordinator() {
    // These options let Core Data migrate a store of an older model with an inferred mapping.
    // Without them such a file would fail to open and be moved aside.
    ValueDictionary options{{std::string(NSInferMappingModelAutomaticallyOption), Value(true)},
                            {std::string(NSMigratePersistentStoresAutomaticallyOption), Value(true)}};
    auto model = managedObjectModel();
    if (!model) throw NSErrorException(NSError(std::string(NSCocoaErrorDomain), 134060, "There is no object model"));
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(model);
    NSError error;
    if (!coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", persistentStoreURL_, options, &error))
        throw NSErrorException(error);
    // Backups must never hold the store. Failing to say so is no reason to give up the user's data.
    NSError flagError;
    // Done after the store is added, since adding it is what creates a missing file.
    if (!NSFileManager::defaultManager().setExcludedFromBackup(persistentStoreURL_.path(), true, &flagError))
        NSLog("The store file could not be excluded from backups: {}", flagError.localizedDescription());
    return coordinator;
}

namespace {

std::string timeStamp() {
    auto seconds = static_cast<std::time_t>(NSDate::now().timeIntervalSince1970());
    std::tm parts{};
    // The stamp is in UTC: 0 seconds gives "19700101-000000", 15 characters that fit the buffer.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

}  // namespace

bool DataConfigurator::moveStoreAside() {
    auto& files = NSFileManager::defaultManager();
    std::string path = persistentStoreURL_.path();
    std::string folder = persistentStoreURL_.URLByDeletingLastPathComponent().path();
    std::string name = persistentStoreURL_.lastPathComponent();
    std::string stem = name, extension;
    // "Model.sqlite" splits into "Model" and ".sqlite". A dot in first place does not count, so a
    // name like ".sqlite" stays whole as the stem.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // The moved file keeps its journal beside it under the matching name, so that it can still be read.
    std::string base = stem + ".unreadable-" + timeStamp();
    std::string target = NSFileManager::joinPath(folder, base + extension);
    // A second move within the same second would meet the first one's name, so a counter is added:
    // "Model.unreadable-19700101-000000.sqlite" is followed by
    // "Model.unreadable-19700101-000000-2.sqlite". A leftover journal also makes a name count as
    // taken.
    for (int n = 2; files.fileExistsAtPath(target) || files.fileExistsAtPath(target + "-wal"); ++n)
        target = NSFileManager::joinPath(folder, base + "-" + std::to_string(n) + extension);

    bool moved = false;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string from = path + suffix;
        // A journal that does not exist is no failure. When none of the three files exists the
        // result is false.
        if (!files.fileExistsAtPath(from)) continue;
        NSError error;
        if (!files.moveItemAtPath(from, target + suffix, &error)) {
            NSLog("Could not move {} aside: {}", from, error.localizedDescription());
            return false;
        }
        moved = true;
    }
    if (moved) NSLog("The store could not be opened; it was moved aside to {}", target);
    return moved;
}

void DataConfigurator::configureManagedObjectContext(const std::shared_ptr<NSManagedObjectContext>& context) {
    if (!context) return;
    try {
        context->setPersistentStoreCoordinator(addMainPersistentStoreCoordinator());
        return;
    } catch (const NSErrorException& e) {
        NSLog("The store could not be opened: {}", e.error().localizedDescription());
    }
    // A retry makes sense only once the path is free, because the second attempt then creates an
    // empty store there.
    if (!moveStoreAside()) {
        NSLog("Failed to configure context");
        return;
    }
    try {
        context->setPersistentStoreCoordinator(addMainPersistentStoreCoordinator());
    } catch (const NSErrorException&) {
        NSLog("Failed to configure context");
    }
}
