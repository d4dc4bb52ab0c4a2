#pragma once
// UICollectionViewLayout and UICollectionViewFlowLayout: where a collection's items go. The flow layout
// places each section's items in lines (rows when scrolling vertically, columns when horizontally) within
// the section's insets, at least the interitem spacing apart, a line spacing between lines; the items of a
// full line spread out to its ends and a lone item is centred. Sizes, insets and spacings come from the
// delegate (UICollectionViewDelegateFlowLayout) when it gives them, else from the layout's properties.
#include <memory>
#include <optional>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"
#include "foundation/NSIndexPath.h"

class UICollectionView;

struct UICollectionViewLayoutAttributes {
    NSIndexPath indexPath;
    CGRect frame;
};

class UICollectionViewLayout : public NSObject {
public:
    UICollectionView* collectionView() const { return collectionView_; }
    // Computes the layout (the collection calls it before it places items).
    virtual void prepareLayout() {}
    virtual CGSize collectionViewContentSize() const = 0;
    virtual std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const = 0;
    virtual std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const NSIndexPath& p) const = 0;
    // Asks the collection for a new layout pass.
    void invalidateLayout();

private:
    friend class UICollectionView;
    UICollectionView* collectionView_ = nullptr;
};

enum class UICollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

class UICollectionViewFlowLayout : public UICollectionViewLayout {
public:
    CGSize itemSize() const { return itemSize_; }
    void setItemSize(CGSize s) { itemSize_ = s; invalidateLayout(); }
    CGFloat minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumLineSpacing(CGFloat s) { lineSpacing_ = s; invalidateLayout(); }
    CGFloat minimumInteritemSpacing() const { return interitemSpacing_; }
    void setMinimumInteritemSpacing(CGFloat s) { interitemSpacing_ = s; invalidateLayout(); }
    UIEdgeInsets sectionInset() const { return sectionInset_; }
    void setSectionInset(UIEdgeInsets i) { sectionInset_ = i; invalidateLayout(); }
    UICollectionViewScrollDirection scrollDirection() const { return direction_; }
    void setScrollDirection(UICollectionViewScrollDirection d) { direction_ = d; invalidateLayout(); }
    CGSize headerReferenceSize() const { return headerSize_; }
    void setHeaderReferenceSize(CGSize s) { headerSize_ = s; invalidateLayout(); }
    CGSize footerReferenceSize() const { return footerSize_; }
    void setFooterReferenceSize(CGSize s) { footerSize_ = s; invalidateLayout(); }

    void prepareLayout() override;
    CGSize collectionViewContentSize() const override { return contentSize_; }
    std::vector<UICollectionViewLayoutAttributes> layoutAttributesForElementsInRect(CGRect rect) const override;
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const NSIndexPath& p) const override;

private:
    CGSize itemSize_{50, 50};
    CGFloat lineSpacing_ = 10, interitemSpacing_ = 10;
    UIEdgeInsets sectionInset_;
    UICollectionViewScrollDirection direction_ = UICollectionViewScrollDirection::Vertical;
    CGSize headerSize_, footerSize_;
    std::vector<std::vector<CGRect>> frames_;
    CGSize contentSize_;
};
