/*
 * Runs the standard flow layout, then realigns a section's short last line so that its items stand
 * under those of the line above. prepareLayout() keeps the adjusted attributes in items_, and both
 * queries answer from that copy. It is filled by section and then by item, the order the binary
 * search below depends on.
 */
#include "offers/OfferCategoriesLayout.h"

#include <algorithm>
#include <map>

#include "uikit/UICollectionView.h"

void OfferCategoriesLayout::prepareLayout() {
    UICollectionViewFlowLayout::prepareLayout();
    items_.clear();
    auto* collection = collectionView();
    if (!collection) return;
    for (NSInteger s = 0; s < collection->cachedNumberOfSections(); ++s)
        for (NSInteger i = 0; i < collection->cachedNumberOfItemsInSection(s); ++i)
            if (auto item = UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath({s, i})) items_.push_back(*item);
    // With horizontal scrolling the items stay where the flow layout put them.
    if (scrollDirection() != UICollectionViewScrollDirection::Vertical) return;
    // Each section's lines: its items grouped by their top edge, in order.
    std::map<NSInteger, std::vector<std::vector<std::size_t>>> lines;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& section = lines[items_[i].indexPath.section];
        // Only the current line's first item is compared, and exactly: tops of 0, 0 and 50 make
        // two lines.
        if (section.empty() || items_[section.back().front()].frame.origin.y != items_[i].frame.origin.y)
            section.emplace_back();
        section.back().push_back(i);
    }
    for (auto& [section, list] : lines) {
        if (list.size() < 2) continue;
        const auto& above = list[list.size() - 2];
        auto& last = list.back();
        if (last.size() >= above.size()) continue;
        // The line above gives the start and the gap; a lone bar above gives the interitem spacing.
        CGFloat x = items_[above.front()].frame.origin.x;
        // With items 100 wide at 10, 120 and 230 above, the gap is 120 - 110 = 10, so two items of
        // that width below go to 10 and 120.
        const CGFloat gap = above.size() > 1 ? items_[above[1]].frame.origin.x - CGRectGetMaxX(items_[above[0]].frame)
                                              : minimumInteritemSpacing();
        for (std::size_t i : last) {
            items_[i].frame.origin.x = x;
            x += items_[i].frame.size.width + gap;
        }
    }
}

std::vector<UICollectionViewLayoutAttributes> OfferCategoriesLayout::layoutAttributesForElementsInRect(CGRect rect) const {
    std::vector<UICollectionViewLayoutAttributes> out;
    for (const auto& item : items_)
        if (!CGRectIsEmpty(item.frame) && CGRectIntersectsRect(item.frame, rect)) out.push_back(item);
    return out;
}

std::optional<UICollectionViewLayoutAttributes> OfferCategoriesLayout::layoutAttributesForItemAtIndexPath(
    const NSIndexPath& p) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), p, [](const auto& a, const NSIndexPath& q) { return a.indexPath < q; });
    // lower_bound() stops at the first path not below p, which may be a later one, hence the
    // equality test.
    if (it == items_.end() || it->indexPath != p) return std::nullopt;
    return *it;
}
