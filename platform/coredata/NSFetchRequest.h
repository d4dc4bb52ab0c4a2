#pragma once
// NSFetchRequest: what to fetch: an entity, a predicate, sort descriptors and a limit. Executing it in a
// context gives the context's view: its pending inserts and changes are included, its pending deletes left
// out, and a child context sees its parent's unsaved state.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"
#include "foundation/NSObject.h"

class NSEntityDescription;

class NSFetchRequest : public NSObject {
public:
    NSFetchRequest() = default;
    explicit NSFetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
    static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(std::string_view entityName) {
        return std::make_shared<NSFetchRequest>(std::string(entityName));
    }

    const std::string& entityName() const { return entityName_; }
    void setEntityName(std::string name) { entityName_ = std::move(name); }
    void setEntity(const NSEntityDescription* entity);

    const NSPredicatePtr& predicate() const { return predicate_; }
    void setPredicate(NSPredicatePtr predicate) { predicate_ = std::move(predicate); }

    const std::vector<NSSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<NSSortDescriptor> descriptors) { sortDescriptors_ = std::move(descriptors); }

    // 0 for no limit.
    std::size_t fetchLimit() const { return fetchLimit_; }
    void setFetchLimit(std::size_t limit) { fetchLimit_ = limit; }

    // Kept for callers that set them: counts never load objects, and entities have no sub-entities here.
    bool includesPropertyValues() const { return includesPropertyValues_; }
    void setIncludesPropertyValues(bool value) { includesPropertyValues_ = value; }
    bool includesSubentities() const { return includesSubentities_; }
    void setIncludesSubentities(bool value) { includesSubentities_ = value; }

    std::string description() const override;

private:
    std::string entityName_;
    NSPredicatePtr predicate_;
    std::vector<NSSortDescriptor> sortDescriptors_;
    std::size_t fetchLimit_ = 0;
    bool includesPropertyValues_ = true;
    bool includesSubentities_ = true;
};

using NSFetchRequestPtr = std::shared_ptr<NSFetchRequest>;
