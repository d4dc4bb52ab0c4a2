/*
 * Walks the stored tree of places and gathers the brand offers named in it. A place's kind is
 * stored as text, so ancestor and descendant compare locationType with rawValue instead of
 * converting it to a Kind. fetchBrandOffers flattens the subtree with findChildren, splits each
 * place's identifier list, fetches the matching offers and groups them in a BrandOfferTable. The
 * upward walk and the subtree walk both remember the places they met, because stored links may
 * form a loop.
 */
#include "store/ZDLocation.h"

#include <unordered_set>

#include "coredata/NSManagedObjectContext.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrandOffer.h"

std::string_view ZDLocation::rawValue(Kind kind) {
    switch (kind) {
        case Kind::Mall: return "SHOPPING_MALL";
        case Kind::Shop: return "SHOP";
        case Kind::Entrance: return "ENTER_EXIT";
        case Kind::Any: return "";
    }
    // Reached only when kind holds a number outside the enumerators, for example after a cast.
    return "";
}

std::optional<ZDLocation::Kind> ZDLocation::kindFromRawValue(std::string_view text) {
    // The search goes through rawValue, so the two directions cannot disagree. A new Kind must be
    // added to this list as well, or its text gives nullopt.
    for (auto kind : {Kind::Mall, Kind::Shop, Kind::Entrance, Kind::Any})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

// Keys need only equality, hence the linear search. The result is a copy: a changed list has to be
// stored again with setObject.
ZDLocation::BrandOfferTable::Offers ZDLocation::BrandOfferTable::objectForKey(const Value& key) const {
    for (auto& [k, offers] : entries_)
        if (k == key) return offers;
    return {};
}

void ZDLocation::BrandOfferTable::setObject(Offers offers, const Value& key) {
    for (auto& [k, existing] : entries_)
        if (k == key) {
            // Replaces the whole list but leaves the key at its old position, so the order given
            // by keys() does not change.
            existing = std::move(offers);
            return;
        }
    entries_.emplace_back(key, std::move(offers));
}

std::vector<Value> ZDLocation::BrandOfferTable::keys() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (auto& [k, offers] : entries_) out.push_back(k);
    return out;
}

std::shared_ptr<ZDLocation> ZDLocation::ancestor(Kind kind) {
    auto self = sharedAs<ZDLocation>();
    if (kind == Kind::Any) return self;
    // The parents come from stored data: a chain that loops back ends where it repeats.
    std::unordered_set<const ZDLocation*> seen;
    // With A's parent B and B's parent A, the walk tests A, then B, then fails to insert A again
    // and ends with null.
    for (auto location = self; location && seen.insert(location.get()).second; location = location->parent()) {
        auto type = location->locationType();
        if (type && *type == rawValue(kind)) return location;
    }
    return nullptr;
}

std::shared_ptr<ZDLocation> ZDLocation::descendant(Kind kind) {
    if (kind == Kind::Any) return sharedAs<ZDLocation>();
    for (auto& child : children()) {
        auto type = child->locationType();
        if (type && *type == rawValue(kind)) return child;
    }
    return nullptr;
}

namespace {

void collectSubtree(const std::shared_ptr<ZDLocation>& location, std::vector<std::shared_ptr<ZDLocation>>& out,
                    std::unordered_set<const ZDLocation*>& visited) {
    // A place met again (the stored tree loops) is not walked a second time.
    if (!location || !visited.insert(location.get()).second) return;
    out.push_back(location);
    for (auto& child : location->children()) collectSubtree(child, out, visited);
}

}  // namespace

std::vector<std::shared_ptr<ZDLocation>> ZDLocation::findChildren(const std::shared_ptr<ZDLocation>& location,
                                                                  std::vector<std::shared_ptr<ZDLocation>> locations) {
    // The set starts empty, so places already in `locations` are not counted as visited and can
    // appear a second time.
    std::unordered_set<const ZDLocation*> visited;
    collectSubtree(location, locations, visited);
    return locations;
}

ZDLocation::BrandOfferTable ZDLocation::fetchBrandOffers(std::string_view keyPath) {
    BrandOfferTable table;
    auto context = managedObjectContext();
    if (!context) return table;
    auto subtree = findChildren(sharedAs<ZDLocation>(), {});

    // The set of offers found, in the order first found.
    std::vector<std::shared_ptr<ZDBrandOffer>> offers;
    std::unordered_set<const NSManagedObject*> seen;
    for (auto& location : subtree) {
        auto list = location->brandOffers();
        if (!list) continue;
        std::size_t start = 0;
        // For "a,,b" the pieces are "a" (0 to 1), an empty one at 2 that is skipped, and "b" (3 to
        // 4); start then becomes 5 and the loop ends. Pieces are not trimmed.
        while (start <= list->size()) {
            auto end = list->find(',', start);
            if (end == std::string::npos) end = list->size();
            if (end > start) {
                auto predicate = NSPredicate::predicateWithFormat("identifier==%@", {Value(list->substr(start, end - start))});
                for (auto& object : fetchObjects(context, ZDBrandOffer::entityName, kDefaultFetchLimit, predicate)) {
                    auto offer = std::dynamic_pointer_cast<ZDBrandOffer>(object);
                    // Offers are told apart by object address, not by the identifier text that
                    // found them.
                    if (offer && seen.insert(offer.get()).second) offers.push_back(std::move(offer));
                }
            }
            start = end + 1;
        }
    }

    for (auto& offer : offers) {
        Value key = keyPath.empty() ? Value("default") : offer->valueForKeyPath(keyPath);
        // The group is a copy, so it is extended and then written back under the same key.
        auto group = table.objectForKey(key);
        group.push_back(offer);
        table.setObject(std::move(group), key);
    }
    return table;
}
