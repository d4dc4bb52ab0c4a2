#pragma once
// NSManagedObjectID: the identity of one stored object, the same in every context of one store. An object
// inserted and not yet written to the file has a temporary identity, which becomes permanent (the same ID
// object, now with its row) when the root context saves it. Within one coordinator one ID object stands for
// one row; IDs of two coordinators on the same file are equal when they name the same row.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NSObject.h"

class NSEntityDescription;
class NSManagedObjectModel;

class NSManagedObjectID : public NSObject {
public:
    const NSEntityDescription& entity() const { return *entity_; }
    bool isTemporaryID() const { return primaryKey() == 0; }
    // "x-coredata://<store>/<Entity>/p<row>", or "x-coredata:///<Entity>/t<uuid>" while temporary.
    std::string URIRepresentation() const;
    std::string description() const override;
    bool isEqual(const NSObject& other) const override;
    static bool same(const NSManagedObjectID* a, const NSManagedObjectID* b);

    // The row's key in the store file; 0 while temporary.
    std::int64_t primaryKey() const { return pk_.load(std::memory_order_acquire); }

    // Made by the store coordinator (permanent) and by contexts (temporary) only.
    struct Token {
    private:
        friend class NSPersistentStoreCoordinator;
        friend class NSManagedObjectContext;
        Token() = default;
    };
    NSManagedObjectID(Token, std::shared_ptr<const NSManagedObjectModel> model, const NSEntityDescription* entity,
                      std::int64_t primaryKey, std::string storeIdentifier);
    // A temporary ID takes its row when its object is first written.
    void assignPrimaryKey(Token, std::int64_t primaryKey, std::string storeIdentifier);

private:
    std::shared_ptr<const NSManagedObjectModel> model_;  // keeps the entity alive
    const NSEntityDescription* entity_;
    std::atomic<std::int64_t> pk_;
    mutable std::mutex mutex_;
    std::string storeIdentifier_;
    mutable std::string temporaryName_;  // made when first shown
};

using NSManagedObjectIDPtr = std::shared_ptr<NSManagedObjectID>;
