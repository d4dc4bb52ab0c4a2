/*
 * Builds the store's object model in code, entity by entity, giving each its class, attributes and
 * relationships. Small helpers keep the declarations uniform, and version checks add what belongs
 * to version 2 only. Relationships name their destination and inverse by string, so Card can refer
 * to Brand before that entity is added, but each string must match an entity or relationship in
 * the finished model. The relationship names are also the keys used in StoreEntities.cpp, so a
 * rename has to be made in both places.
 */
#include "store/StoreModel.h"

#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectModel.h"
#include "store/ValueTransformers.h"
#include "store/ZDBeacon.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDDefaults.h"
#include "store/ZDLocation.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDOnlineOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"

namespace {

using Type = NSAttributeType;

void text(NSEntityDescription& e, const char* name) { e.addAttribute(name, Type::String); }
// Required, because the number and flag accessors return a plain value and cannot report a missing
// one, while the string accessors can.
void scalar(NSEntityDescription& e, const char* name, Type type) { e.addAttribute(name, type).setOptional(false); }

// The inverse is the destination's relationship that points back. Nullify clears that back
// reference when an object is deleted; Cascade deletes the destination objects as well.
NSRelationshipDescription& toOne(NSEntityDescription& e, const char* name, const char* destination, const char* inverse,
                                 NSDeleteRule rule = NSDeleteRule::Nullify) {
    return e.addRelationship(name, destination).setInverse(inverse).setDeleteRule(rule);
}

// A to-one description switched to many. It is returned by reference so that a caller can adjust
// it further, as the ordered brandOffers below does.
NSRelationshipDescription& toMany(NSEntityDescription& e, const char* name, const char* destination, const char* inverse,
                                  NSDeleteRule rule = NSDeleteRule::Nullify) {
    return toOne(e, name, destination, inverse, rule).setToMany(true);
}

}  // namespace

std::shared_ptr<NSManagedObjectModel> makeStoreModel(int version) {
    // Versions 1 and 2 pass; 0 or 3 gives null before anything is built.
    if (version < kStoreModelFirstVersion || version > kStoreModelCurrentVersion) return nullptr;
    auto model = std::make_shared<NSManagedObjectModel>(version);

    auto& card = model->addEntity(std::string(ZDCard::entityName));
    card.setManagedObjectClass<ZDCard>();
    for (auto name : {"identifier", "name", "comment"}) text(card, name);
    // The version 1 model must go on describing version 1 files as they were written, so an
    // attribute added later needs its own version check.
    if (version >= 2) text(card, "notes");
    for (auto name : {"barcodeType", "barcodeText"}) text(card, name);
    scalar(card, "barcodeChanged", Type::Boolean);
    for (auto name : {"magnetText", "printedText", "faceImage", "backImage", "searchTerms"}) text(card, name);
    scalar(card, "order", Type::Integer32);
    scalar(card, "viewsCount", Type::Integer32);
    if (version >= 2) scalar(card, "unsentViewsCount", Type::Integer32);
    scalar(card, "modifiedAt", Type::Double);
    scalar(card, "originState", Type::Integer32);
    // Deleting a brand leaves its cards without one.
    toOne(card, "brand", "Brand", "cards");

    auto& brand = model->addEntity(std::string(ZDBrand::entityName));
    brand.setManagedObjectClass<ZDBrand>();
    text(brand, "identifier");
    // The other entities' names are plain texts, but this one is stored through a value
    // transformer found by name, so one must be registered under that name before brands are read
    // or saved.
    brand.addAttribute("name", Type::Transformable).setValueTransformerName(std::string(LocalizedStringTransformerName));
    for (auto name : {"brandType", "barcodeType", "brandImage", "backgroundColor", "keywords", "regions",
                      "numberExpression", "searchTerms"})
        text(brand, name);
    scalar(brand, "order", Type::Integer32);
    scalar(brand, "supported", Type::Boolean);
    // Ordered, so the sequence of a brand's offers is kept. The inverse is also to-many, so one
    // offer can belong to several brands.
    toMany(brand, "brandOffers", "BrandOffer", "brands").setOrdered(true);
    toMany(brand, "cards", "Card", "brand");

    auto& brandOffer = model->addEntity(std::string(ZDBrandOffer::entityName));
    brandOffer.setManagedObjectClass<ZDBrandOffer>();
    for (auto name : {"identifier", "category", "city", "detailsUrl", "logoPath", "offerText", "offerType",
                      "shopContacts", "shopName", "shopUrl"})
        text(brandOffer, name);
    toMany(brandOffer, "brands", "Brand", "brandOffers");

    auto& specialOffer = model->addEntity(std::string(ZDSpecialOffer::entityName));
    specialOffer.setManagedObjectClass<ZDSpecialOffer>();
    for (auto name : {"identifier", "type", "title", "depiction", "conditions", "shopName", "logoImage", "listImage",
                      "shareLink"})
        text(specialOffer, name);
    scalar(specialOffer, "createdAt", Type::Double);
    scalar(specialOffer, "expireAt", Type::Double);
    for (auto name : {"liked", "read", "changed", "removed"}) scalar(specialOffer, name, Type::Boolean);
    // Many-to-many with the default Nullify: deleting an offer takes it out of its categories and
    // leaves the categories in place.
    toMany(specialOffer, "categories", "OfferCategory", "specialOffers");
    // The detail records belong to their offer.
    toOne(specialOffer, "cardOffer", "CardOffer", "specialOffer", NSDeleteRule::Cascade);
    toOne(specialOffer, "untetherOffer", "UntetherOffer", "specialOffer", NSDeleteRule::Cascade);
    toOne(specialOffer, "onlineOffer", "OnlineOffer", "specialOffer", NSDeleteRule::Cascade);

    auto& cardOffer = model->addEntity(std::string(ZDCardOffer::entityName));
    cardOffer.setManagedObjectClass<ZDCardOffer>();
    // The two identifier attributes are texts and not relationships, so deleting a card or a brand
    // offer changes nothing in them.
    for (auto name : {"cardIdentifiers", "brandOfferIdentifiers", "bannerImage", "contentImage", "deeplink"})
        text(cardOffer, name);
    // Nullify on this side keeps the cascade one-way: deleting the offer deletes this record, but
    // deleting this record only clears the offer's reference. The same holds for the untether and
    // online records.
    toOne(cardOffer, "specialOffer", "SpecialOffer", "cardOffer");

    auto& untetherOffer = model->addEntity(std::string(ZDUntetherOffer::entityName));
    untetherOffer.setManagedObjectClass<ZDUntetherOffer>();
    for (auto name : {"bannerImage", "contentImage", "deeplink"}) text(untetherOffer, name);
    toOne(untetherOffer, "specialOffer", "SpecialOffer", "untetherOffer");

    auto& onlineOffer = model->addEntity(std::string(ZDOnlineOffer::entityName));
    onlineOffer.setManagedObjectClass<ZDOnlineOffer>();
    text(onlineOffer, "deeplink");
    toOne(onlineOffer, "specialOffer", "SpecialOffer", "onlineOffer");

    auto& category = model->addEntity(std::string(ZDOfferCategory::entityName));
    category.setManagedObjectClass<ZDOfferCategory>();
    for (auto name : {"identifier", "name", "cellColor", "logoImage"}) text(category, name);
    scalar(category, "itemsCount", Type::Integer32);
    scalar(category, "order", Type::Integer32);
    toMany(category, "specialOffers", "SpecialOffer", "categories");

    // Location and Beacon share one check because each names the other as a destination; adding
    // only one would leave a relationship without its target.
    if (version >= 2) {
        auto& location = model->addEntity(std::string(ZDLocation::entityName));
        location.setManagedObjectClass<ZDLocation>();
        for (auto name : {"identifier", "name", "locationType"}) text(location, name);
        scalar(location, "level", Type::Integer32);
        scalar(location, "mark", Type::Integer32);
        // A text here, although Brand has a relationship of the same name; names need to be unique
        // only within an entity.
        text(location, "brandOffers");
        // Deleting a place leaves its parent alone, while the cascade on children runs down the
        // whole subtree.
        toOne(location, "parent", "Location", "children");
        // A place goes with the places inside it.
        toMany(location, "children", "Location", "parent", NSDeleteRule::Cascade);
        // Nullify on both sides, so a beacon outlives its deleted place and is left without a
        // location, and the reverse.
        toOne(location, "beacon", "Beacon", "location");

        auto& beacon = model->addEntity(std::string(ZDBeacon::entityName));
        beacon.setManagedObjectClass<ZDBeacon>();
        for (auto name : {"identifier", "name", "uuid"}) text(beacon, name);
        for (auto name : {"major", "minor", "mark"}) scalar(beacon, name, Type::Integer32);
        scalar(beacon, "uuidIdentified", Type::Boolean);
        scalar(beacon, "geofenced", Type::Boolean);
        text(beacon, "bounds");
        for (auto name : {"latitude", "longitude", "accuracy"}) scalar(beacon, name, Type::Double);
        scalar(beacon, "read", Type::Boolean);
        scalar(beacon, "tracking", Type::Boolean);
        for (auto name : {"entrance", "exit", "notification"}) scalar(beacon, name, Type::Double);
        toOne(beacon, "location", "Location", "beacon");
    }

    // Outside the version check, so both versions have it: nine entities in version 1, eleven in
    // version 2.
    auto& defaults = model->addEntity(std::string(ZDDefaults::entityName));
    defaults.setManagedObjectClass<ZDDefaults>();
    text(defaults, "key");
    // Raw bytes, so rows of this one entity can hold values of different kinds once they are
    // encoded.
    defaults.addAttribute("value", Type::Binary);
    scalar(defaults, "synchronized", Type::Boolean);

    return model;
}
