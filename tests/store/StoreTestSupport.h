#pragma once
// What the store tests share: the application's stack in the test's fresh sandbox, work on a worker thread
// while the main thread serves it, and a second, independent view of the store file.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "dispatch/NSThread.h"
#include "foundation/NSFileManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/StoreModel.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"

inline std::string storePath() { return NSFileManager::defaultManager().libraryDirectory() + "/Model.sqlite"; }

inline ValueDictionary migrationOptions() {
    return {{std::string(NSMigratePersistentStoresAutomaticallyOption), Value(true)},
            {std::string(NSInferMappingModelAutomaticallyOption), Value(true)}};
}

// A main-queue context on its own coordinator for the file, as another process would see it.
inline NSManagedObjectContextPtr openStoreFile(const std::string& path, int version = kStoreModelCurrentVersion) {
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(makeStoreModel(version));
    NSError error;
    if (!coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", NSURL::fileURLWithPath(path), migrationOptions(),
                                                 &error)) {
        ADD_FAILURE() << "cannot open " << path << ": " << error.description();
        return nullptr;
    }
    auto context = std::make_shared<NSManagedObjectContext>(NSManagedObjectContextConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// Runs the block on a new thread while the main thread serves the main queue, and waits for it.
inline void onWorker(const std::function<void()>& block) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        block();
        done = true;
    });
    EXPECT_TRUE(zdtest::runMainUntil([&] { return done.load(); }));
    worker.join();
}

inline std::shared_ptr<ZendarManagedObjectContext> currentContext() {
    return managedObjectContext(NSThread::currentThread());
}

inline NSPredicatePtr predicate(std::string_view format, const ValueArray& arguments = {}) {
    NSError error;
    auto p = NSPredicate::predicateWithFormat(format, arguments, &error);
    EXPECT_TRUE(p) << error.description();
    return p;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { registerValueTransformers(); }
};
