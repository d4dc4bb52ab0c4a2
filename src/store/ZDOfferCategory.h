/*
 * Gives a stored offer category typed accessors for its text and integer attributes and for its
 * to-many link to special offers.
 */
#pragma once
// ZDOfferCategory, entity "OfferCategory": a category of the offers catalogue.
#include <string_view>

#include "store/ManagedObjectAccessors.h"

// A forward declaration is enough here, and ZDSpecialOffer.h does the same for ZDOfferCategory, so
// neither header includes the other.
class ZDSpecialOffer;

class ZDOfferCategory : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "OfferCategory";

    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    ZD_STRING_ATTRIBUTE(name, setName, "name")
    ZD_STRING_ATTRIBUTE(cellColor, setCellColor, "cellColor")
    ZD_STRING_ATTRIBUTE(logoImage, setLogoImage, "logoImage")
    ZD_INT32_ATTRIBUTE(itemsCount, setItemsCount, "itemsCount")
    ZD_INT32_ATTRIBUTE(order, setOrder, "order")

    ZD_TO_MANY_RELATIONSHIP(ZDSpecialOffer, specialOffers, setSpecialOffers, addSpecialOffersObject,
                            removeSpecialOffersObject, "specialOffers")
};
