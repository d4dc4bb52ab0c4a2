#pragma once
// ZDCard, entity "Card": one loyalty card of the user.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ManagedObjectAccessors.h"

class UIImage;
class ZDBrand;
class ZDSpecialOffer;

// Origin state of a card (`originState`).
inline constexpr std::int32_t DataEntityOriginIddle = 0;     // as the server last confirmed it
inline constexpr std::int32_t DataEntityOriginDeleted = 1;   // deleted on the device, awaiting the server
inline constexpr std::int32_t DataEntityOriginModified = 2;  // created or edited on the device, awaiting upload

// The values of the card list's order setting (`cardsSortOrder`).
inline constexpr std::string_view CardOrderAlphabetically = "alphabetically";  // by name
inline constexpr std::string_view CardOrderRecent = "recent";                  // by stored `order`
inline constexpr std::string_view CardOrderViewed = "viewed";                  // by how often viewed

class ZDCard : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "Card";

    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    ZD_STRING_ATTRIBUTE(name, setName, "name")
    ZD_STRING_ATTRIBUTE(comment, setComment, "comment")
    ZD_STRING_ATTRIBUTE(notes, setNotes, "notes")
    ZD_STRING_ATTRIBUTE(barcodeType, setBarcodeType, "barcodeType")
    ZD_STRING_ATTRIBUTE(barcodeText, setBarcodeText, "barcodeText")
    ZD_BOOL_ATTRIBUTE(barcodeChanged, setBarcodeChanged, "barcodeChanged")
    ZD_STRING_ATTRIBUTE(magnetText, setMagnetText, "magnetText")
    ZD_STRING_ATTRIBUTE(printedText, setPrintedText, "printedText")
    ZD_STRING_ATTRIBUTE(faceImage, setFaceImage, "faceImage")
    ZD_STRING_ATTRIBUTE(backImage, setBackImage, "backImage")
    ZD_STRING_ATTRIBUTE(searchTerms, setSearchTerms, "searchTerms")
    ZD_INT32_ATTRIBUTE(order, setOrder, "order")
    ZD_INT32_ATTRIBUTE(viewsCount, setViewsCount, "viewsCount")
    ZD_INT32_ATTRIBUTE(unsentViewsCount, setUnsentViewsCount, "unsentViewsCount")
    ZD_DOUBLE_ATTRIBUTE(modifiedAt, setModifiedAt, "modifiedAt")  // seconds since 2001
    ZD_INT32_ATTRIBUTE(originState, setOriginState, "originState")

    ZD_TO_ONE_RELATIONSHIP(ZDBrand, brand, setBrand, "brand")

    // ---- domain methods (ZDCard+Methods.cpp); called on the card's context's queue

    // The per-context cache of card-bound special offers (ZDCard+Methods.h).
    class SpecialOffersHeap;

    // The card has a brand and the brand is supported.
    bool supported() const;
    // The card's own name when it is not empty; else its brand's name in the application language (even an
    // empty one); else "".
    std::string displayName() const;
    // The text without its spaces (U+0020 only), regrouped with a space before every third character counted
    // from the right: "1234567" gives "1 234 567", "123456" gives " 123 456".
    static std::string formatNumberString(const std::string& text);
    // A swiped track's number: the last character (the check character) dropped, then the leading and
    // trailing runs of the sentinels ";" and "?"; ";123=456?K" gives "123=456".
    static std::string stripMagneticString(const std::string& text);
    // Recomputes the card's linked offers from its context's cache of card-bound offers and keeps them on the
    // card object: for a partner-bank card, the offers naming one of its brand's brand offers; for any other
    // card, the offers naming the card. Lists are matched item by item.
    void fetchLinkedObjects();
    // The list kept by the last fetchLinkedObjects(); nullopt before the first.
    std::optional<std::vector<std::shared_ptr<ZDSpecialOffer>>> specialOffers() const;
    // A round badge with the number of unread linked offers, or "%" when all are read; null without linked
    // offers.
    std::shared_ptr<UIImage> discountsImage() const;
};
