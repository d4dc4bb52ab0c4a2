#pragma once
// CategoryDisplayingItem: one entry of the offers catalogue, the tile the grid shows and the offer list it
// opens. `data` carries the further values by key: the fetch request of the entry's offers, the category of
// a category tile, the favourites mark, the card of a card's list.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSURL.h"
#include "foundation/Value.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"

// Marks the favourites entry, in `type` and under "categoryType".
inline constexpr std::string_view LikedCategoryDisplayingItemType = "Liked";

// Keys of CategoryDisplayingItem::data.
inline constexpr std::string_view CategoryItemFetchRequestKey = "fetchRequest";
inline constexpr std::string_view CategoryItemOfferCategoryKey = "offerCategory";
inline constexpr std::string_view CategoryItemCategoryTypeKey = "categoryType";
inline constexpr std::string_view CategoryItemOfferCardKey = "offerCard";

struct CategoryDisplayingItem {
    std::optional<std::string> type;
    std::shared_ptr<NSAttributedString> titleAttributedText;
    std::optional<std::string> detailText;
    std::shared_ptr<UIImage> image;
    std::optional<NSURL> imageURL;
    std::shared_ptr<UIColor> backgroundColor;
    ValueDictionary data;

    // The value under the key when it is an object of that class.
    template <class T>
    std::shared_ptr<T> object(std::string_view key) const {
        auto it = data.find(std::string(key));
        return it == data.end() ? nullptr : it->second.objectAs<T>();
    }
};
