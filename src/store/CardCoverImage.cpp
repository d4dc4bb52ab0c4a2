/*
 * Turns a card or a brand into the CardContent that describes its picture. The small lookup
 * helpers read typed values out of the attribute dictionary, and fillCardContent applies them,
 * trying the card's photo, then the brand's picture, then the placeholder, and stopping at the
 * first that applies. cardContent runs that choice on the queue of the card's context, while
 * brandContent reads the brand directly and takes no attributes. CardCoverAttributes supplies
 * ready dictionaries for the three cover sizes.
 */
#include "store/CardCoverImage.h"

#include "coredata/NSManagedObjectContext.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/NSValue.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIImage.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Core/InterfaceScheme.h"

namespace {

// The interface scheme's first brand colour.
std::shared_ptr<UIColor> firstBrandColor() {
    const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
    // A missing list and an empty list both give null.
    return colors && !colors->empty() ? colors->front() : nullptr;
}

// The result points into the dictionary, so it is valid only while that entry stays in place. Null
// means the key is absent.
const Value* attribute(const ValueDictionary& attributes, std::string_view key) {
    auto it = attributes.find(key);
    return it == attributes.end() ? nullptr : &it->second;
}

// The kind is checked first, so a text such as "6" is not converted and counts as no value.
std::optional<double> number(const ValueDictionary& attributes, std::string_view key) {
    auto* v = attribute(attributes, key);
    return v && v->isNumber() ? v->asDouble() : std::nullopt;
}

std::optional<std::int64_t> integer(const ValueDictionary& attributes, std::string_view key) {
    auto* v = attribute(attributes, key);
    return v && v->isNumber() ? v->asInteger() : std::nullopt;
}

template <class T>
std::shared_ptr<T> object(const ValueDictionary& attributes, std::string_view key) {
    auto* v = attribute(attributes, key);
    return v ? v->objectAs<T>() : nullptr;
}

// The boxed type is checked before unboxing: edge insets stored under a size key give no value
// instead of being read as a size.
std::optional<CGSize> size(const ValueDictionary& attributes, std::string_view key) {
    auto value = object<NSValue>(attributes, key);
    if (!value || !value->holds<CGSize>()) return std::nullopt;
    return value->CGSizeValue();
}

std::optional<UIEdgeInsets> insets(const ValueDictionary& attributes, std::string_view key) {
    auto value = object<NSValue>(attributes, key);
    if (!value || !value->holds<UIEdgeInsets>()) return std::nullopt;
    return value->UIEdgeInsetsValue();
}

// The brand's colour, white when it has none; none when its text is not a colour.
std::shared_ptr<UIColor> brandBackground(const ZDBrand& brand) {
    // The error is not passed on; the caller learns of a bad colour only from the null result.
    NSError error;
    return UIColorWithRGBA(brand.backgroundColor().value_or("#FFFFFF"), &error);
}

// The shared fields (size, insets, border, corners) are set first and hold for whichever picture
// is chosen below. Must run on the queue of the card's context, because it reads the card and its
// brand.
void fillCardContent(CardContent& content, const ZDCard& card, const ValueDictionary& attributes) {
    if (auto s = size(attributes, CardImageSizeKey)) content.setSize(*s);
    if (auto i = insets(attributes, CardImageInsetsKey)) content.setContentInsets(*i);
    if (auto w = number(attributes, CardBorderWidthKey)) content.setBorderWidth(static_cast<CGFloat>(*w));
    if (auto r = number(attributes, CardCornerRadiusKey)) content.setCornerRadius(static_cast<CGFloat>(*r));
    if (auto c = object<UIColor>(attributes, CardBorderColorKey)) content.setBorderColor(c);

    auto brand = card.brand();
    // Photos are shown only for cards without a brand.
    if (auto raw = integer(attributes, CardImageSideKey); raw && !brand) {
        // A raw value outside 0 to 2 gives nullopt, which equals neither side, so it acts like
        // None: no name is set and the card goes on to the placeholder.
        auto side = CardImageSideFromRawValue(static_cast<long>(*raw));
        if (side == CardImageSide::Face) content.setImageName(card.faceImage().value_or(""));
        if (side == CardImageSide::Back) content.setImageName(card.backImage().value_or(""));
    }
    // A card that lacks the requested photo has an empty name here and falls through to the next
    // choice.
    if (!content.imageName().empty() || content.image()) {
        if (auto mode = integer(attributes, CardPhotoContentModeKey)) content.setContentMode(static_cast<long>(*mode));
        return;
    }

    // No image was set on the way here, so a non-empty name below means that there is a brand to
    // take the colour from.
    content.setImageName(brand ? brand->brandImage().value_or("") : "");
    if (!content.imageName().empty() || content.image()) {
        content.setBackgroundColor(brandBackground(*brand));
        // Replaces the insets set from CardImageInsetsKey above; without this key those stay in
        // force.
        if (auto i = insets(attributes, CardBrandInsetsKey)) content.setContentInsets(*i);
        if (auto mode = integer(attributes, CardBrandContentModeKey)) content.setContentMode(static_cast<long>(*mode));
        return;
    }

    // Reached without a photo or brand picture. No content mode is set on this path, so the
    // default one remains.
    if (auto c = object<UIColor>(attributes, CardPlaceholderBackgroundColorKey)) content.setBackgroundColor(c);
    if (auto image = object<UIImage>(attributes, CardPlaceholderImageKey)) content.setImage(image);
    if (auto* title = attribute(attributes, CardPlaceholderTextKey); title && title->isString())
        content.setTitle(*title->stringPtr());
    if (auto* titleAttributes = attribute(attributes, CardPlaceholderTextAttributesKey);
        titleAttributes && titleAttributes->isDictionary())
        content.setTitleAttributes(*titleAttributes->dictionaryPtr());
}

}  // namespace

std::optional<CardImageSide> CardImageSideFromRawValue(long rawValue) {
    // The enumerators run from 0 to 2 without gaps, so this range test is enough before the cast;
    // -1 and 3 give nullopt. A new enumerator needs a new upper bound.
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<CardImageSide>(rawValue);
}

std::optional<CardImageSize> CardImageSizeFromRawValue(long rawValue) {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<CardImageSize>(rawValue);
}

ValueDictionary CardCoverAttributes(CardImageSize size) {
    // The dictionary is keyed by std::string and the constants are string views, a conversion that
    // C++ does not make implicitly.
    auto key = [](std::string_view k) { return std::string(k); };
    ValueDictionary attributes;
    switch (size) {
        case CardImageSize::Small:
        case CardImageSize::Medium:
            attributes[key(CardImageSizeKey)] =
                NSValue::valueWithCGSize(size == CardImageSize::Small ? CGSizeMake(80, 50) : CGSizeMake(100, 64));
            attributes[key(CardImageSideKey)] = Value(static_cast<long>(CardImageSide::Face));
            attributes[key(CardCornerRadiusKey)] = Value(6.0);
            attributes[key(CardBrandContentModeKey)] = Value(2);  // scale aspect fill
            attributes[key(CardPhotoContentModeKey)] = Value(2);
            break;
        case CardImageSize::Large:
            attributes[key(CardImageSizeKey)] = NSValue::valueWithCGSize(CGSizeMake(304, 150));
            // With None no photo name is ever set, so a Large cover of a card without a brand
            // shows the placeholder even when the card has photos. The photo content mode below
            // matters only if the caller puts another side into the dictionary.
            attributes[key(CardImageSideKey)] = Value(static_cast<long>(CardImageSide::None));
            attributes[key(CardCornerRadiusKey)] = Value(8.0);
            attributes[key(CardBorderWidthKey)] = Value(0.0);
            attributes[key(CardBrandContentModeKey)] = Value(1);  // scale aspect fit
            attributes[key(CardPhotoContentModeKey)] = Value(5);  // top
            break;
    }
    if (auto placeholder = UIImage::imageNamed("card-placeholder")) attributes[key(CardPlaceholderImageKey)] = placeholder;
    attributes[key(CardPlaceholderBackgroundColorKey)] = firstBrandColor();
    // The alignment is set on a copy because the default paragraph style is a shared object.
    auto paragraph = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
    paragraph->alignment = NSTextAlignment::Center;
    attributes[key(CardPlaceholderTextAttributesKey)] = ValueDictionary{
        {std::string(NSFontAttributeName), lightBrandedFontOfSize(24)},
        {std::string(NSForegroundColorAttributeName), UIColor::whiteColor()},
        {std::string(NSParagraphStyleAttributeName), paragraph},
    };
    return attributes;
}

std::shared_ptr<CardContent> cardContent(const std::shared_ptr<ZDCard>& card, const ValueDictionary& attributes) {
    auto content = std::make_shared<CardContent>();
    auto context = card ? card->managedObjectContext() : nullptr;
    if (!context) return content;
    // The call waits for the block to finish, so the references it captures stay valid and the
    // content is filled before it is returned.
    context->performBlockAndWait([&] { fillCardContent(*content, *card, attributes); });
    return content;
}

std::shared_ptr<CardContent> brandContent(const ZDBrand& brand, CGSize size) {
    auto content = std::make_shared<CardContent>();
    content->setBackgroundColor(brandBackground(brand));
    content->setImageName(brand.brandImage().value_or(""));
    content->setSize(size);
    content->setContentMode(2);  // scale aspect fill
    return content;
}
