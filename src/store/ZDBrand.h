#pragma once
// ZDBrand, entity "Brand": one shop brand of the server's catalogue. Its name is a multi-language text
// stored through "LocalizedStringTransformer".
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/LocalizedString.h"
#include "store/ManagedObjectAccessors.h"

class ZDBrandOffer;
class ZDCard;

// Brand kinds (`brandType`), compared exactly.
inline constexpr std::string_view BrandKindKelvoCard = "kelvo_promo_card";
inline constexpr std::string_view BrandKindKelvoBunch = "kelvo_promo_bunch";

class ZDBrand : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "Brand";

    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    std::shared_ptr<LocalizedString> name() const { return valueForKey("name").objectAs<LocalizedString>(); }
    void setName(const std::shared_ptr<LocalizedString>& value) { setValue(value ? Value(value) : Value(), "name"); }
    ZD_STRING_ATTRIBUTE(brandType, setBrandType, "brandType")
    ZD_STRING_ATTRIBUTE(barcodeType, setBarcodeType, "barcodeType")
    ZD_STRING_ATTRIBUTE(brandImage, setBrandImage, "brandImage")
    ZD_STRING_ATTRIBUTE(backgroundColor, setBackgroundColor, "backgroundColor")
    ZD_STRING_ATTRIBUTE(keywords, setKeywords, "keywords")
    ZD_STRING_ATTRIBUTE(regions, setRegions, "regions")
    ZD_STRING_ATTRIBUTE(numberExpression, setNumberExpression, "numberExpression")
    ZD_STRING_ATTRIBUTE(searchTerms, setSearchTerms, "searchTerms")
    ZD_INT32_ATTRIBUTE(order, setOrder, "order")
    ZD_BOOL_ATTRIBUTE(supported, setSupported, "supported")

    // Ordered.
    ZD_TO_MANY_RELATIONSHIP(ZDBrandOffer, brandOffers, setBrandOffers, addBrandOffersObject, removeBrandOffersObject,
                            "brandOffers")
    ZD_TO_MANY_RELATIONSHIP(ZDCard, cards, setCards, addCardsObject, removeCardsObject, "cards")

    // ---- domain methods (ZDBrand+Methods.cpp); called on the brand's context's queue

    // The partner bank's card products.
    enum class Identifier { KelvoStandard, KelvoGold, KelvoPlatinum, KelvoVesta, KelvoVigor };
    static std::string_view rawValue(Identifier identifier);
    // Exactly the five raw values, case-sensitive.
    static std::optional<Identifier> identifierFromRawValue(std::string_view text);

    // Whether the whole number matches the brand's number pattern (an ICU regular expression from the server,
    // run with a step limit and an input length limit). False without a pattern, for an empty one, and for
    // a pattern that does not compile or runs too long.
    bool numberValid(const std::string& number) const;
};
