/*
 * Measures the view, builds the picture's description for that size and hands it to
 * setCardContent. Without a view both functions return and the completion is not called.
 */
#include "store/UIImageView+CardCover.h"

#include "graphics/NSValue.h"
#include "store/CardCoverImage.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"

void setCard(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<ZDCard>& card,
             const ValueDictionary& attributes, bool animation, CardContentCompletion completion) {
    if (!imageView) return;
    ValueDictionary sized = attributes;
    // Written into the copy after the caller's attributes, so it overrides a size given there and
    // leaves the caller's dictionary unchanged.
    sized[std::string(CardImageSizeKey)] = Value(NSValue::valueWithCGSize(imageView->bounds().size));
    setCardContent(imageView, cardContent(card, sized), animation, std::move(completion));
}

void setBrand(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<ZDBrand>& brand,
              const std::optional<ValueDictionary>&, bool animation, CardContentCompletion completion) {
    if (!imageView) return;
    setCardContent(imageView, brand ? brandContent(*brand, imageView->bounds().size) : nullptr, animation,
                   std::move(completion));
}
