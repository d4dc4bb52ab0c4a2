#pragma once
// Card covers and brand tiles in image views: the description of the picture (CardCoverImage.h) rendered at
// the view's current size and shown through the card-image loader, so an already rendered picture shows at
// once and any other is rendered off the main thread. Called on the main thread.
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "ui/Core/UIImageView+CardContent.h"
#include "uikit/UIImageView.h"

class ZDBrand;
class ZDCard;

// The card's cover with the attributes (CardCoverAttributes and the other Card...Key values); the size in
// the attributes is replaced by the view's bounds size.
void setCard(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<ZDCard>& card,
             const ValueDictionary& attributes, bool animation = false, CardContentCompletion completion = nullptr);

// The brand's tile at the view's bounds size; the attributes do not enter the tile. No brand shows no
// image.
void setBrand(const std::shared_ptr<UIImageView>& imageView, const std::shared_ptr<ZDBrand>& brand,
              const std::optional<ValueDictionary>& attributes, bool animation = false,
              CardContentCompletion completion = nullptr);
