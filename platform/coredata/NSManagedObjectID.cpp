/*
 * Gives a row its identity as text and for comparison, and makes a temporary identity permanent in
 * place, so every holder of the ID object sees the change.
 */
#include "coredata/NSManagedObjectID.h"

#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectModel.h"
#include "foundation/NSUUID.h"

NSManagedObjectID::NSManagedObjectID(Token, std::shared_ptr<const NSManagedObjectModel> model,
                                     const NSEntityDescription* entity, std::int64_t primaryKey,
                                     std::string storeIdentifier)
    : model_(std::move(model)), entity_(entity), pk_(primaryKey), storeIdentifier_(std::move(storeIdentifier)) {}

void NSManagedObjectID::assignPrimaryKey(Token, std::int64_t primaryKey, std::string storeIdentifier) {
    std::lock_guard lock(mutex_);
    // The identifier is written before the key is published, because same() checks the key without
    // the lock.
    storeIdentifier_ = std::move(storeIdentifier);
    pk_.store(primaryKey, std::memory_order_release);
}

std::string NSManagedObjectID::URIRepresentation() const {
    std::lock_guard lock(mutex_);
    auto pk = primaryKey();
    if (pk == 0) {
        if (temporaryName_.empty()) temporaryName_ = NSUUID().UUIDString();
        return "x-coredata:///" + entity_->name() + "/t" + temporaryName_;
    }
    return "x-coredata://" + storeIdentifier_ + "/" + entity_->name() + "/p" + std::to_string(pk);
}

std::string NSManagedObjectID::description() const {
    std::string out(1, '<');
    out += URIRepresentation();
    out += '>';
    return out;
}

bool NSManagedObjectID::same(const NSManagedObjectID* a, const NSManagedObjectID* b) {
    if (a == b) return true;
    // Temporary IDs all have key 0, which tells nothing apart, so they are equal only as the same
    // object.
    if (!a || !b || a->isTemporaryID() || b->isTemporaryID()) return false;
    if (a->primaryKey() != b->primaryKey() || a->entity_->name() != b->entity_->name()) return false;
    // scoped_lock avoids a deadlock when another thread compares the pair the other way round; a
    // == b has already returned, so one mutex is not locked twice.
    std::scoped_lock lock(a->mutex_, b->mutex_);
    return a->storeIdentifier_ == b->storeIdentifier_;
}

bool NSManagedObjectID::isEqual(const NSObject& other) const {
    auto* id = dynamic_cast<const NSManagedObjectID*>(&other);
    return id && same(this, id);
}
