#pragma once
// The catalogue grid's layout: a flow layout whose short last line keeps the columns of the line above it
// (its tiles start at the leading inset with that line's gaps) instead of spreading to the two edges and
// leaving a hole in the middle. Every other line is placed as the flow layout places it.
#include <vector>

#include "uikit/UICollectionViewLayout.h"

class OfferCategoriesLayout : public UICollectionViewFlowLayout {
public:
    void prepareLayout() override;
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const override;
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const NSIndexPath& p) const override;

private:
    std::vector<UICollectionViewLayoutAttributes> items_;
};
