#pragma once
// ZDLocation, entity "Location": one node of the tree of places (a mall, a shop, an entrance), with the walks
// the beacon monitoring uses: the nearest place of a kind upwards, a direct child of a kind, the subtree,
// and the brand offers named anywhere in the subtree.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "store/ManagedObjectAccessors.h"

class ZDBeacon;
class ZDBrandOffer;

class ZDLocation : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "Location";

    enum class Kind { Mall, Shop, Entrance, Any };
    static std::string_view rawValue(Kind kind);
    // Exactly the four raw values, case-sensitive.
    static std::optional<Kind> kindFromRawValue(std::string_view text);

    // Brand offers grouped under keys that compare by equality, in the order the keys were first stored.
    class BrandOfferTable {
    public:
        using Offers = std::vector<std::shared_ptr<ZDBrandOffer>>;
        // Empty when the key holds nothing.
        Offers objectForKey(const Value& key) const;
        void setObject(Offers offers, const Value& key);
        std::size_t count() const { return entries_.size(); }
        std::vector<Value> keys() const;

    private:
        std::vector<std::pair<Value, Offers>> entries_;
    };

    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    ZD_STRING_ATTRIBUTE(name, setName, "name")
    ZD_STRING_ATTRIBUTE(locationType, setLocationType, "locationType")
    ZD_INT32_ATTRIBUTE(level, setLevel, "level")
    ZD_INT32_ATTRIBUTE(mark, setMark, "mark")
    ZD_STRING_ATTRIBUTE(brandOffers, setBrandOffers, "brandOffers")  // identifiers joined by ","

    ZD_TO_ONE_RELATIONSHIP(ZDLocation, parent, setParent, "parent")
    ZD_TO_MANY_RELATIONSHIP(ZDLocation, children, setChildren, addChildrenObject, removeChildrenObject, "children")
    ZD_TO_ONE_RELATIONSHIP(ZDBeacon, beacon, setBeacon, "beacon")

    // The receiver (for Any), else the first of the receiver and its parents, nearest first, of that kind.
    std::shared_ptr<ZDLocation> ancestor(Kind kind = Kind::Any);
    // The receiver (for Any), else the first direct child of that kind.
    std::shared_ptr<ZDLocation> descendant(Kind kind = Kind::Any);
    std::shared_ptr<ZDLocation> entrance() { return descendant(Kind::Entrance); }
    // `locations` followed by the subtree of `location`, depth first, each place before its children.
    std::vector<std::shared_ptr<ZDLocation>> findChildren(const std::shared_ptr<ZDLocation>& location,
                                                          std::vector<std::shared_ptr<ZDLocation>> locations);
    // The brand offers named by the places of the receiver's subtree, each once, grouped by their value at
    // the key path ("default" for the empty key path).
    BrandOfferTable fetchBrandOffers(std::string_view keyPath = {});
};
