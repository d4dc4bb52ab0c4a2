/*
 * Keeps a request's entity by name and describes the request as text, adding only the parts that
 * are set.
 */
#include "coredata/NSFetchRequest.h"

#include "coredata/NSEntityDescription.h"

// Copies the name, so the entity need not outlive the request; null clears it.
void NSFetchRequest::setEntity(const NSEntityDescription* entity) { entityName_ = entity ? entity->name() : std::string(); }

std::string NSFetchRequest::description() const {
    std::string out = "<NSFetchRequest entity: " + entityName_;
    if (predicate_) out += "; predicate: (" + predicate_->predicateFormat() + ")";
    if (!sortDescriptors_.empty()) {
        out += "; sort:";
        for (auto& d : sortDescriptors_) {
            out += ' ';
            out += d.description();
        }
    }
    if (fetchLimit_) out += "; limit: " + std::to_string(fetchLimit_);
    return out + ">";
}
