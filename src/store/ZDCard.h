#pragma once
// ZDCard, entity "Card": one loyalty card of the user.
#include <cstdint>
#include <string_view>

#include "store/ManagedObjectAccessors.h"

class ZDBrand;

// Origin state of a card (`originState`).
inline constexpr std::int32_t DataEntityOriginIddle = 0;     // as the server last confirmed it
inline constexpr std::int32_t DataEntityOriginDeleted = 1;   // deleted on the device, awaiting the server
inline constexpr std::int32_t DataEntityOriginModified = 2;  // created or edited on the device, awaiting upload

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
};
