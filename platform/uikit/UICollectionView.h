/*
 * Declares the collection together with the interfaces it calls out to: a data source for counts
 * and cells, and a delegate for selection, display and flow layout measurements. Client calls
 * arrive at the public methods, and what they change is held in private members keyed mostly by
 * index path: the section counts, the cells on screen, the selected paths and a pending batch. A
 * layout works from the same counts through the cached accessors, so collection and layout agree
 * on how many items exist. Two flags, both set on a new object, mark a reload and a layout
 * preparation as still owed.
 */
#pragma once
// UICollectionView: a scrolling grid of sections of items placed by a layout (a flow layout in this
// system). Like the table, it asks its data source for counts and for the cells of the items visible in
// its bounds only, reuses cells by identifier, selects items on a tap (shouldSelect, didDeselect of the
// previous item, didSelect) and checks batch updates against the new counts. The work happens in the
// layout pass; queries bring it up to date first.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "uikit/UICollectionViewCell.h"
#include "uikit/UICollectionViewLayout.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIScrollView.h"

// The interfaces below take the collection by reference before its class is defined, so the name
// has to be declared here.
class UICollectionView;

using UICollectionViewScrollPosition = unsigned;
// Each position has a bit of its own, so a vertical and a horizontal one can be combined in a
// single argument: Top | Left is 1 | 8 = 9. None is zero and therefore has to be compared for
// equality, as masking with it gives 0 for every value.
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionNone = 0;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionTop = 1 << 0;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionCenteredVertically = 1 << 1;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionBottom = 1 << 2;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionLeft = 1 << 3;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionCenteredHorizontally = 1 << 4;
inline constexpr UICollectionViewScrollPosition UICollectionViewScrollPositionRight = 1 << 5;

class UICollectionViewDataSource {
public:
    virtual ~UICollectionViewDataSource() = default;
    // A list without sections can leave this alone and implement just the two pure virtual methods
    // below.
    virtual NSInteger numberOfSectionsInCollectionView(UICollectionView&) { return 1; }
    virtual NSInteger collectionViewNumberOfItemsInSection(UICollectionView& collectionView, NSInteger section) = 0;
    virtual std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView& collectionView,
                                                                                       const NSIndexPath& indexPath) = 0;
};

// Virtual inheritance gives an object that implements several scroll view delegate interfaces one
// shared UIScrollViewDelegate base, so converting it to that base is not ambiguous. The price is
// that going from the base back to this type needs dynamic_cast, because static_cast does not
// compile across a virtual base.
class UICollectionViewDelegate : public virtual UIScrollViewDelegate {
public:
    // The defaults permit everything and the notifications do nothing, so a delegate overrides
    // only what it cares about.
    virtual bool collectionViewShouldHighlightItemAtIndexPath(UICollectionView&, const NSIndexPath&) { return true; }
    virtual bool collectionViewShouldSelectItemAtIndexPath(UICollectionView&, const NSIndexPath&) { return true; }
    virtual void collectionViewDidSelectItemAtIndexPath(UICollectionView&, const NSIndexPath&) {}
    virtual bool collectionViewShouldDeselectItemAtIndexPath(UICollectionView&, const NSIndexPath&) { return true; }
    virtual void collectionViewDidDeselectItemAtIndexPath(UICollectionView&, const NSIndexPath&) {}
    virtual void collectionViewWillDisplayCell(UICollectionView&, UICollectionViewCell&, const NSIndexPath&) {}
    virtual void collectionViewDidEndDisplayingCell(UICollectionView&, UICollectionViewCell&, const NSIndexPath&) {}
};

// What a flow layout asks its collection's delegate; the defaults are the layout's own properties.
class UICollectionViewDelegateFlowLayout : public virtual UICollectionViewDelegate {
public:
    // The layout is passed in because the default answers come from its properties. Size is asked
    // for per item, while the insets and both spacings below are asked for per section.
    virtual CGSize collectionViewLayoutSizeForItemAtIndexPath(UICollectionView&, UICollectionViewLayout& layout,
                                                             const NSIndexPath&);
    virtual UIEdgeInsets collectionViewLayoutInsetForSectionAtIndex(UICollectionView&, UICollectionViewLayout& layout,
                                                                   NSInteger section);
    virtual CGFloat collectionViewLayoutMinimumLineSpacingForSectionAtIndex(UICollectionView&,
                                                                           UICollectionViewLayout& layout, NSInteger);
    virtual CGFloat collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(UICollectionView&,
                                                                                UICollectionViewLayout& layout, NSInteger);
};

class UICollectionView : public UIScrollView {
public:
    UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout);
    ~UICollectionView() override;

    const std::shared_ptr<UICollectionViewLayout>& collectionViewLayout() const { return layout_; }
    void setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout);
    // Null when no data source was set or when its owner has released it, so check the result. The
    // returned pointer keeps the object alive for as long as the caller holds it.
    std::shared_ptr<UICollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<UICollectionViewDataSource>& dataSource);
    std::shared_ptr<UICollectionViewDelegate> delegate() const { return collectionDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<UICollectionViewDelegate>& delegate);
    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> view);

    using CellFactory = std::function<std::shared_ptr<UICollectionViewCell>(const std::string& reuseIdentifier)>;
    void registerCellFactory(const std::string& identifier, CellFactory factory);
    template <class Cell>
    void registerClassForCellWithReuseIdentifier(const std::string& identifier) {
        // Cell must derive from UICollectionViewCell and be default constructible, or the
        // instantiation does not compile. The lambda drops the identifier; a factory that needs it
        // has to be registered through registerCellFactory.
        registerCellFactory(identifier, [](const std::string&) { return std::make_shared<Cell>(); });
    }
    // A pooled cell or a new one, sized for the item; throws NSException when the identifier has no factory.
    std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(const std::string& identifier,
                                                                                 const NSIndexPath& indexPath);

    void reloadData();
    // Not const, because bringing the counts up to date may change the collection. Code that needs
    // the counts as they stand uses the cached accessors further down.
    NSInteger numberOfSections();
    NSInteger numberOfItemsInSection(NSInteger section);
    // Runs the updates (insertions, deletions, reloads) as one batch; the completion follows the animation.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = nullptr);
    void insertSections(const std::vector<NSInteger>& sections);
    void deleteSections(const std::vector<NSInteger>& sections);
    void reloadSections(const std::vector<NSInteger>& sections);
    void insertItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
    void deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);
    void reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& paths);

    // Cells are reused, so one kept by the caller may later show another item. Keep the index path
    // and ask again.
    std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(const NSIndexPath& indexPath);
    std::optional<NSIndexPath> indexPathForCell(const UICollectionViewCell* cell);
    std::optional<NSIndexPath> indexPathForCell(const std::shared_ptr<UICollectionViewCell>& c) { return indexPathForCell(c.get()); }
    std::optional<NSIndexPath> indexPathForItemAtPoint(CGPoint point);
    std::vector<NSIndexPath> indexPathsForVisibleItems();
    std::vector<std::shared_ptr<UICollectionViewCell>> visibleCells();
    std::optional<UICollectionViewLayoutAttributes> layoutAttributesForItemAtIndexPath(const NSIndexPath& indexPath);
    void scrollToItemAtIndexPath(const NSIndexPath& indexPath, UICollectionViewScrollPosition position, bool animated);

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a) { allowsMultipleSelection_ = a; }
    // Returns a copy in index path order, not in the order of selection, so the caller may
    // deselect items while looping over it.
    std::vector<NSIndexPath> indexPathsForSelectedItems() const { return {selected_.begin(), selected_.end()}; }
    void selectItemAtIndexPath(const std::optional<NSIndexPath>& indexPath, bool animated,
                               UICollectionViewScrollPosition position);
    void deselectItemAtIndexPath(const NSIndexPath& indexPath, bool animated);
    // Selects the item as a tap does, with the delegate's calls.
    void userSelectItemAtIndexPath(const NSIndexPath& indexPath);

    void layoutSubviews() override;
    NSInteger itemCountForEmptyDataSet() override;
    void setFrame(CGRect frame) override;
    void setBounds(CGRect bounds) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

    // For layouts: the counts the collection last took from its data source.
    NSInteger cachedNumberOfSections() const { return NSInteger(counts_.size()); }
    NSInteger cachedNumberOfItemsInSection(NSInteger section) const;
    void invalidateLayout();

private:
    void updateIfNeeded();
    void recycle(const NSIndexPath& path, const std::shared_ptr<UICollectionViewCell>& cell);
    void queue(const std::function<void(ZDListUpdate&)>& change);
    void applyUpdate(const ZDListUpdate& update, bool animated, std::function<void(bool)> completion);

    std::shared_ptr<UICollectionViewLayout> layout_;
    // Weak, since a data source often owns the collection or the view around it; a strong pointer
    // back would form a cycle and neither would be freed.
    std::weak_ptr<UICollectionViewDataSource> dataSource_;
    std::weak_ptr<UICollectionViewDelegate> collectionDelegate_;
    std::shared_ptr<UIView> backgroundView_;
    std::map<std::string, CellFactory> factories_;
    // Spare cells by reuse identifier. The pool owns them, and each identifier has a list because
    // several cells of one kind can be spare at once.
    std::map<std::string, std::vector<std::shared_ptr<UICollectionViewCell>>> pool_;
    // One entry per section, holding its item count: {3, 0, 5} means three sections, the middle
    // one empty. An empty section still takes an entry, as the index is the section number.
    std::vector<NSInteger> counts_;
    bool needsReload_ = true;
    bool needsLayoutPrepare_ = true;
    bool inLayout_ = false;
    // The keys are positions, not identities. After an insertion at item 0, the cell stored under
    // item 2 of that section belongs to item 3, so any change to the items has to be carried over
    // to these keys and to those in selected_.
    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> visible_;
    std::set<NSIndexPath> selected_;
    bool allowsSelection_ = true, allowsMultipleSelection_ = false;
    // A count rather than a flag, so that the end of a nested batch can be told from the end of
    // the outermost one.
    int batchDepth_ = 0;
    ZDListUpdate pending_;
    // Empty stands for no item; a path such as section 0, item 0 could not, being a valid
    // position.
    std::optional<NSIndexPath> touchItem_;
};
