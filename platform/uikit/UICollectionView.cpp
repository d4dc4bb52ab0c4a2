/*
 * Shows the items of a data source as recycled cells, placed by a layout object that defaults to
 * lines of items. Changes mostly just set flags; layoutSubviews then does the work in a fixed
 * order: read the counts, prepare the layout, correct the offset, recycle cells that left the
 * bounds and ask for those that entered. Queries call updateIfNeeded first, so they answer from
 * current data, except during a layout pass, when they see what is cached. Visible cells and the
 * selection are both keyed by index path, so batch updates must rekey both when items move.
 */
#include "uikit/UICollectionView.h"

#include <algorithm>
#include <cmath>

#include "foundation/NSException.h"

// ---- Flow layout

void UICollectionViewLayout::invalidateLayout() {
    if (collectionView_) collectionView_->invalidateLayout();
}

namespace {
// Null for a layout of another kind; the delegate defaults below then fall back to fixed numbers.
UICollectionViewFlowLayout* flowOf(UICollectionViewLayout& l) { return dynamic_cast<UICollectionViewFlowLayout*>(&l); }
}  // namespace

// These defaults return the layout's own settings, so a flow delegate may override only the values
// it cares about and leave the rest to the layout.
CGSize UICollectionViewDelegateFlowLayout::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView&,
                                                                                     UICollectionViewLayout& layout,
                                                                                     const NSIndexPath&) {
    auto* f = flowOf(layout);
    return f ? f->itemSize() : CGSize{50, 50};
}
UIEdgeInsets UICollectionViewDelegateFlowLayout::collectionViewLayoutInsetForSectionAtIndex(UICollectionView&,
                                                                                           UICollectionViewLayout& layout,
                                                                                           NSInteger) {
    auto* f = flowOf(layout);
    return f ? f->sectionInset() : UIEdgeInsetsZero;
}
CGFloat UICollectionViewDelegateFlowLayout::collectionViewLayoutMinimumLineSpacingForSectionAtIndex(
    UICollectionView&, UICollectionViewLayout& layout, NSInteger) {
    auto* f = flowOf(layout);
    return f ? f->minimumLineSpacing() : 10;
}
CGFloat UICollectionViewDelegateFlowLayout::collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(
    UICollectionView&, UICollectionViewLayout& layout, NSInteger) {
    auto* f = flowOf(layout);
    return f ? f->minimumInteritemSpacing() : 10;
}

// Computes the frame of each item up front, so later queries only read frames_. It uses the cached
// counts, which layoutSubviews has refreshed just before calling this. "across" runs along a line
// of items and "along" runs in the scrolling direction, which lets one loop serve both directions.
void UICollectionViewFlowLayout::prepareLayout() {
    frames_.clear();
    contentSize_ = CGSizeZero;
    UICollectionView* cv = collectionView();
    if (!cv) return;
    // Null when the delegate does not implement the flow interface; the layout's own settings then
    // apply to all sections.
    auto flowDelegate = std::dynamic_pointer_cast<UICollectionViewDelegateFlowLayout>(cv->delegate());
    const bool vertical = direction_ == UICollectionViewScrollDirection::Vertical;
    const CGSize bounds = cv->bounds().size;
    const UIEdgeInsets cvInset = cv->contentInset();
    // Along the lines (across the scrolling direction) the room is the view's size less the insets.
    const CGFloat across = vertical ? bounds.width - cvInset.left - cvInset.right : bounds.height - cvInset.top - cvInset.bottom;
    CGFloat along = 0;  // position in the scrolling direction
    const NSInteger sections = cv->cachedNumberOfSections();
    frames_.resize(static_cast<std::size_t>(sections));
    for (NSInteger s = 0; s < sections; ++s) {
        UIEdgeInsets in = flowDelegate ? flowDelegate->collectionViewLayoutInsetForSectionAtIndex(*cv, *this, s) : sectionInset_;
        CGFloat lineGap = flowDelegate ? flowDelegate->collectionViewLayoutMinimumLineSpacingForSectionAtIndex(*cv, *this, s) : lineSpacing_;
        CGFloat itemGap = flowDelegate ? flowDelegate->collectionViewLayoutMinimumInteritemSpacingForSectionAtIndex(*cv, *this, s) : interitemSpacing_;
        // The header's room is added for each section, even one without items.
        along += vertical ? headerSize_.height : headerSize_.width;
        // The insets are renamed by axis: before and after bound a line, start and end bound the
        // section in the scrolling direction. With vertical scrolling, before is the left inset
        // and start is the top one.
        const CGFloat before = vertical ? in.left : in.top, after = vertical ? in.right : in.bottom;
        const CGFloat start = vertical ? in.top : in.left, end = vertical ? in.bottom : in.right;
        const CGFloat room = std::max<CGFloat>(across - before - after, 0);
        along += start;
        NSInteger n = cv->cachedNumberOfItemsInSection(s);
        auto& frames = frames_[static_cast<std::size_t>(s)];
        frames.resize(static_cast<std::size_t>(n));
        std::vector<CGSize> sizes(static_cast<std::size_t>(n));
        for (NSInteger i = 0; i < n; ++i) {
            CGSize sz = flowDelegate ? flowDelegate->collectionViewLayoutSizeForItemAtIndexPath(*cv, *this, {s, i}) : itemSize_;
            // Negative sizes become zero, so that they cannot pull later items backwards.
            sizes[static_cast<std::size_t>(i)] = {std::max<CGFloat>(sz.width, 0), std::max<CGFloat>(sz.height, 0)};
        }
        auto acrossOf = [&](CGSize sz) { return vertical ? sz.width : sz.height; };
        auto alongOf = [&](CGSize sz) { return vertical ? sz.height : sz.width; };
        std::size_t i = 0;
        bool firstLine = true;
        while (i < sizes.size()) {
            // One line: as many items as fit with the minimum gap.
            std::size_t j = i;
            CGFloat used = 0;
            while (j < sizes.size()) {
                CGFloat add = acrossOf(sizes[j]) + (j > i ? itemGap : 0);
                // The first item of a line is taken even if it is wider than the room; otherwise j
                // would stay at i and the outer loop would never end. The 0.01 absorbs rounding.
                // Example: with room 320, items of 100 and a gap of 10, used grows 100, 210, 320,
                // and a fourth item would need 430, so the line holds three.
                if (j > i && used + add > room + 0.01f) break;
                used += add;
                ++j;
            }
            // The gap goes between lines only; the section inset already separates the first line
            // from the header.
            if (!firstLine) along += lineGap;
            firstLine = false;
            CGFloat lineThickness = 0;
            for (std::size_t k = i; k < j; ++k) lineThickness = std::max(lineThickness, alongOf(sizes[k]));
            std::size_t count = j - i;
            CGFloat itemsTotal = 0;
            for (std::size_t k = i; k < j; ++k) itemsTotal += acrossOf(sizes[k]);
            CGFloat gap = itemGap, pos = before;
            // A lone item is centred: with room 320 and width 100 it starts 110 after the inset,
            // and one wider than the room overhangs equally on both sides. Several items spread
            // out to fill the line: three of 90 leave 50, so each of the two gaps becomes 25
            // instead of a minimum of 10. The last line of a section follows the same rule.
            if (count == 1) pos = before + (room - itemsTotal) / 2;
            else gap = std::max(itemGap, (room - itemsTotal) / CGFloat(count - 1));
            for (std::size_t k = i; k < j; ++k) {
                CGSize sz = sizes[k];
                CGFloat offset = (lineThickness - alongOf(sz)) / 2;
                frames[k] = vertical ? CGRectMake(pos, along + offset, sz.width, sz.height)
                                     : CGRectMake(along + offset, pos, sz.width, sz.height);
                pos += acrossOf(sz) + gap;
            }
            along += lineThickness;
            i = j;
        }
        along += end;
        along += vertical ? footerSize_.height : footerSize_.width;
    }
    // Insets larger than the view would make this negative.
    CGFloat fullAcross = std::max<CGFloat>(across, 0);
    contentSize_ = vertical ? CGSize{fullAcross, along} : CGSize{along, fullAcross};
}

std::vector<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForElementsInRect(CGRect rect) const {
    std::vector<UICollectionViewLayoutAttributes> out;
    for (std::size_t s = 0; s < frames_.size(); ++s)
        for (std::size_t i = 0; i < frames_[s].size(); ++i) {
            const CGRect& f = frames_[s][i];
            // Items without area get no cell, though layoutAttributesForItemAtIndexPath still
            // reports their frame.
            if (f.size.width <= 0 || f.size.height <= 0) continue;
            // The comparisons are strict, so an item that merely touches the edge of the rectangle
            // is left out.
            if (CGRectGetMaxX(f) > rect.origin.x && f.origin.x < CGRectGetMaxX(rect) && CGRectGetMaxY(f) > rect.origin.y &&
                f.origin.y < CGRectGetMaxY(rect))
                out.push_back({{NSInteger(s), NSInteger(i)}, f});
        }
    return out;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(
    const NSIndexPath& p) const {
    // Paths outside the prepared sections and rows give nullopt, which callers use as the test for
    // an item that does not exist.
    if (p.section < 0 || p.section >= NSInteger(frames_.size())) return std::nullopt;
    const auto& f = frames_[static_cast<std::size_t>(p.section)];
    if (p.row < 0 || p.row >= NSInteger(f.size())) return std::nullopt;
    return UICollectionViewLayoutAttributes{p, f[static_cast<std::size_t>(p.row)]};
}

// ---- The collection

UICollectionView::UICollectionView(CGRect frame, std::shared_ptr<UICollectionViewLayout> layout) : UIScrollView(frame) {
    setBackgroundColor(UIColor::blackColor());
    setCollectionViewLayout(std::move(layout));
}

UICollectionView::~UICollectionView() {
    // The layout is shared and may outlive the view, so its raw back pointer must be cleared. The
    // comparison protects a layout that has since been given to another collection.
    if (layout_ && layout_->collectionView_ == this) layout_->collectionView_ = nullptr;
}

void UICollectionView::setCollectionViewLayout(std::shared_ptr<UICollectionViewLayout> layout) {
    // Detaching comes first, so passing the current layout again also works: its pointer is
    // cleared here and set again below.
    if (layout_ && layout_->collectionView_ == this) layout_->collectionView_ = nullptr;
    layout_ = layout ? std::move(layout) : std::make_shared<UICollectionViewFlowLayout>();
    layout_->collectionView_ = this;
    invalidateLayout();
}

void UICollectionView::setDataSource(const std::shared_ptr<UICollectionViewDataSource>& dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void UICollectionView::setDelegate(const std::shared_ptr<UICollectionViewDelegate>& delegate) {
    // Kept here under its own type as well as in the scroll view, which needs it for scrolling
    // callbacks. The layout is invalidated because a flow delegate may supply different sizes and
    // spacing.
    collectionDelegate_ = delegate;
    UIScrollView::setDelegate(delegate);
    invalidateLayout();
}

void UICollectionView::setBackgroundView(std::shared_ptr<UIView> view) {
    // The old view may have been moved to another parent in the meantime, and must then be left
    // there.
    if (backgroundView_ && backgroundView_->superviewPointer() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        insertSubview(backgroundView_, 0);
    }
}

void UICollectionView::invalidateLayout() {
    // Both flags are needed: this one makes the next pass prepare the layout again, while
    // setNeedsLayout makes that pass happen.
    needsLayoutPrepare_ = true;
    setNeedsLayout();
}

void UICollectionView::setFrame(CGRect frame) {
    CGSize old = bounds().size;
    UIScrollView::setFrame(frame);
    // Only a change of size matters. A bounds change that moves just the origin keeps the prepared
    // frames and needs no new line breaking.
    if (bounds().size != old) invalidateLayout();
}

void UICollectionView::setBounds(CGRect b) {
    CGSize old = bounds().size;
    UIScrollView::setBounds(b);
    if (bounds().size != old) invalidateLayout();
}

void UICollectionView::registerCellFactory(const std::string& identifier, CellFactory factory) {
    if (factory) factories_[identifier] = std::move(factory);
    else factories_.erase(identifier);
}

// Takes a pooled cell if there is one, otherwise makes one with the registered factory, and raises
// if neither yields a cell. Only pooled cells get prepareForReuse, since new ones hold no earlier
// content.
std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier(
    const std::string& identifier, const NSIndexPath& path) {
    std::shared_ptr<UICollectionViewCell> cell;
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
    } else if (auto it = factories_.find(identifier); it != factories_.end()) {
        cell = it->second(identifier);
    }
    if (!cell)
        NSException::raise(NSInternalInconsistencyException,
                           "could not dequeue a cell with identifier " + identifier +
                               " - a cell class or prototype must be registered for it");
    // Without an identifier recycle() would not pool the cell, so a cell from a factory that set
    // none gets it here.
    if (cell->reuseIdentifier().empty()) cell->setReuseIdentifier(identifier);
    // Sizes the cell before the data source fills it. If the layout does not know the path, the
    // frame is left as it was.
    if (auto a = layout_->layoutAttributesForItemAtIndexPath(path)) cell->setFrame(a->frame);
    return cell;
}

void UICollectionView::recycle(const NSIndexPath& path, const std::shared_ptr<UICollectionViewCell>& cell) {
    // The delegate hears of it while the cell is still in the view and keeps its state; removal
    // and pooling follow.
    if (auto d = delegate()) d->collectionViewDidEndDisplayingCell(*this, *cell, path);
    if (cell->superviewPointer() == this) cell->removeFromSuperview();
    cell->setHighlighted(false);
    if (!cell->reuseIdentifier().empty()) {
        auto& pool = pool_[cell->reuseIdentifier()];
        // The pool must not hold a cell twice, or two items could be given the same one.
        if (std::find(pool.begin(), pool.end(), cell) == pool.end()) pool.push_back(cell);
    }
}

void UICollectionView::reloadData() {
    auto old = visible_;
    // The map is emptied before the delegate callbacks in recycle() run, and the loop walks a
    // copy, so changes to visible_ cannot disturb it.
    visible_.clear();
    for (auto& [p, c] : old) recycle(p, c);
    selected_.clear();
    // Queued changes describe differences from the old counts, which a full reload makes
    // meaningless. The data source is not asked here; the next layout pass does that.
    pending_ = ZDListUpdate{};
    needsReload_ = true;
    invalidateLayout();
}

NSInteger UICollectionView::cachedNumberOfItemsInSection(NSInteger section) const {
    // Never triggers an update and gives 0 for an unknown section, so layouts can call it in the
    // middle of a pass.
    if (section < 0 || section >= NSInteger(counts_.size())) return 0;
    return counts_[static_cast<std::size_t>(section)];
}

void UICollectionView::updateIfNeeded() {
    // The data source, the delegate or the layout may query the collection during a pass; without
    // this check that would start a second pass inside the first.
    if (inLayout_) return;
    if (needsReload_ || needsLayoutPrepare_ || needsLayout()) {
        setNeedsLayout();
        layoutIfNeeded();
    }
}

NSInteger UICollectionView::numberOfSections() {
    updateIfNeeded();
    return NSInteger(counts_.size());
}

NSInteger UICollectionView::numberOfItemsInSection(NSInteger section) {
    updateIfNeeded();
    return cachedNumberOfItemsInSection(section);
}

void UICollectionView::layoutSubviews() {
    inLayout_ = true;
    UIScrollView::layoutSubviews();
    auto ds = dataSource();
    // Remembered because the flag is cleared below, while the empty state is refreshed only at the
    // very end.
    bool reloaded = needsReload_;
    if (needsReload_) {
        counts_.clear();
        // Without a data source n is 0, so the loop below does not touch the null pointer.
        // Negative answers count as zero.
        NSInteger n = ds ? std::max<NSInteger>(ds->numberOfSectionsInCollectionView(*this), 0) : 0;
        for (NSInteger s = 0; s < n; ++s) counts_.push_back(std::max<NSInteger>(ds->collectionViewNumberOfItemsInSection(*this, s), 0));
        needsReload_ = false;
        needsLayoutPrepare_ = true;
    }
    if (needsLayoutPrepare_) {
        // Cleared before the call, so that an invalidation made during prepareLayout is kept and
        // not overwritten.
        needsLayoutPrepare_ = false;
        layout_->prepareLayout();
        setContentSize(layout_->collectionViewContentSize());
        // At rest the content stays within its insets, as on the phone platform: insets given before the
        // first pass place the items at once, not only after the first scroll.
        if (!isTracking() && !isDragging()) {
            const CGPoint offset = contentOffset(), low = minimumContentOffset(), high = maximumContentOffset();
            // std::clamp requires low not to exceed high on either axis, so the offset limits must
            // keep that order.
            const CGPoint kept{std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)};
            if (kept != offset) setContentOffset(kept);
        }
    }
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        sendSubviewToBack(backgroundView_);
    }
    // Read after the offset was corrected, because the origin of the bounds decides which items
    // are visible.
    auto attributes = layout_->layoutAttributesForElementsInRect(bounds());
    std::set<NSIndexPath> needed;
    for (auto& a : attributes) needed.insert(a.indexPath);
    // Cells that left go back to the pool before new ones are requested, so items scrolling in can
    // reuse them in the same pass.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (needed.count(it->first)) {
            ++it;
            continue;
        }
        // Path and cell are copied because erasing the entry destroys both, and recycle() needs
        // them afterwards.
        auto p = it->first;
        auto c = it->second;
        it = visible_.erase(it);
        recycle(p, c);
    }
    auto del = delegate();
    // New cells go in just above the background view, or at the very bottom when there is none, so
    // they stay below the other subviews.
    std::size_t insertAt = backgroundView_ && backgroundView_->superviewPointer() == this ? 1 : 0;
    for (auto& a : attributes) {
        auto found = visible_.find(a.indexPath);
        if (found != visible_.end()) {
            // An item that stays visible keeps its cell and only gets its new frame; neither the
            // data source nor the delegate is called for it.
            found->second->setFrame(a.frame);
            continue;
        }
        std::shared_ptr<UICollectionViewCell> cell = ds ? ds->collectionViewCellForItemAtIndexPath(*this, a.indexPath) : nullptr;
        if (!cell)
            NSException::raise(NSInternalInconsistencyException,
                               "the collection's data source gave no cell for item " + a.indexPath.description());
        // The data source may return a cell that it kept itself while that cell still lies in the
        // pool. It has to leave the pool, or a later dequeue would hand out a cell that is on
        // display.
        if (!cell->reuseIdentifier().empty()) std::erase(pool_[cell->reuseIdentifier()], cell);
        visible_[a.indexPath] = cell;
        cell->setFrame(a.frame);
        // Selection belongs to the path and not to the cell, so a reused cell must have it set
        // either way.
        cell->setSelected(selected_.count(a.indexPath) > 0);
        if (cell->superviewPointer() != this) insertSubview(cell, insertAt);
        if (del) del->collectionViewWillDisplayCell(*this, *cell, a.indexPath);
    }
    inLayout_ = false;
    // Comes after inLayout_ is cleared, so queries made while the empty state is rebuilt may
    // update the collection again.
    if (reloaded) reloadEmptyDataSet();
}

NSInteger UICollectionView::itemCountForEmptyDataSet() {
    // During a pass the sum covers only what has been counted so far.
    if (needsReload_ && !inLayout_) updateIfNeeded();
    NSInteger n = 0;
    for (NSInteger c : counts_) n += c;
    return n;
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(const NSIndexPath& p) {
    updateIfNeeded();
    auto it = visible_.find(p);
    // Null for an item that exists but is outside the bounds, so callers must be ready for that.
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<NSIndexPath> UICollectionView::indexPathForCell(const UICollectionViewCell* cell) {
    updateIfNeeded();
    for (auto& [p, c] : visible_)
        if (c.get() == cell) return p;
    return std::nullopt;
}

std::optional<NSIndexPath> UICollectionView::indexPathForItemAtPoint(CGPoint point) {
    updateIfNeeded();
    // The 1 by 1 rectangle only narrows the candidates. It can also reach a neighbour that begins
    // less than a point away, so containment of the exact point decides.
    for (auto& a : layout_->layoutAttributesForElementsInRect(CGRectMake(point.x, point.y, 1, 1)))
        if (CGRectContainsPoint(a.frame, point)) return a.indexPath;
    return std::nullopt;
}

std::vector<NSIndexPath> UICollectionView::indexPathsForVisibleItems() {
    updateIfNeeded();
    std::vector<NSIndexPath> out;
    // The map is ordered by index path, so the result is too, whatever order the cells appeared
    // in.
    for (auto& [p, c] : visible_) out.push_back(p);
    return out;
}

std::vector<std::shared_ptr<UICollectionViewCell>> UICollectionView::visibleCells() {
    updateIfNeeded();
    std::vector<std::shared_ptr<UICollectionViewCell>> out;
    for (auto& [p, c] : visible_) out.push_back(c);
    return out;
}

std::optional<UICollectionViewLayoutAttributes> UICollectionView::layoutAttributesForItemAtIndexPath(const NSIndexPath& p) {
    updateIfNeeded();
    return layout_->layoutAttributesForItemAtIndexPath(p);
}

// The position is a set of bits, so one vertical and one horizontal choice can be combined, and an
// axis without a bit keeps its offset. Example: for an item at y 500 with height 100 in a view 400
// high, Top gives 500, centred gives 550 - 200 = 350 and Bottom gives 600 - 400 = 200, before
// clamping.
void UICollectionView::scrollToItemAtIndexPath(const NSIndexPath& p, UICollectionViewScrollPosition position, bool animated) {
    auto a = layoutAttributesForItemAtIndexPath(p);
    if (!a) return;
    CGRect b = bounds(), f = a->frame;
    CGPoint o = b.origin;
    if (position & UICollectionViewScrollPositionTop) o.y = f.origin.y;
    if (position & UICollectionViewScrollPositionCenteredVertically) o.y = CGRectGetMidY(f) - b.size.height / 2;
    if (position & UICollectionViewScrollPositionBottom) o.y = CGRectGetMaxY(f) - b.size.height;
    if (position & UICollectionViewScrollPositionLeft) o.x = f.origin.x;
    if (position & UICollectionViewScrollPositionCenteredHorizontally) o.x = CGRectGetMidX(f) - b.size.width / 2;
    if (position & UICollectionViewScrollPositionRight) o.x = CGRectGetMaxX(f) - b.size.width;
    if (position == UICollectionViewScrollPositionNone) return scrollRectToVisible(f, animated);
    CGPoint min = minimumContentOffset(), max = maximumContentOffset();
    setContentOffset({std::clamp(o.x, min.x, max.x), std::clamp(o.y, min.y, max.y)}, animated);
    // Lays out at once, so that the cells for the new offset need not wait for the next pass.
    layoutIfNeeded();
}

// Selection by the program: the delegate is not asked or told, unlike in
// userSelectItemAtIndexPath.
void UICollectionView::selectItemAtIndexPath(const std::optional<NSIndexPath>& p, bool animated,
                                             UICollectionViewScrollPosition position) {
    updateIfNeeded();
    // Runs before the path is examined, so with single selection a nullopt clears the selection.
    // With multiple selection a nullopt changes nothing.
    if (!allowsMultipleSelection_) {
        for (auto& s : selected_)
            if (auto it = visible_.find(s); it != visible_.end()) it->second->setSelected(false);
        selected_.clear();
    }
    if (!p || p->section < 0 || p->section >= NSInteger(counts_.size()) || p->row < 0 ||
        p->row >= counts_[static_cast<std::size_t>(p->section)])
        return;
    selected_.insert(*p);
    if (auto it = visible_.find(*p); it != visible_.end()) it->second->setSelected(true);
    if (position != UICollectionViewScrollPositionNone) scrollToItemAtIndexPath(*p, position, animated);
}

void UICollectionView::deselectItemAtIndexPath(const NSIndexPath& p, bool) {
    selected_.erase(p);
    if (auto it = visible_.find(p); it != visible_.end()) it->second->setSelected(false);
}

void UICollectionView::userSelectItemAtIndexPath(const NSIndexPath& p) {
    updateIfNeeded();
    if (!allowsSelection_) return;
    // The delegate callbacks below may release the collection, so it is held until the method
    // returns.
    auto self = weak_from_this().lock();
    auto del = delegate();
    auto deselect = [&](const NSIndexPath& q) {
        if (del && !del->collectionViewShouldDeselectItemAtIndexPath(*this, q)) return;
        deselectItemAtIndexPath(q, false);
        if (del) del->collectionViewDidDeselectItemAtIndexPath(*this, q);
    };
    // With multiple selection, tapping a selected item again takes it out of the selection.
    if (allowsMultipleSelection_ && selected_.count(p)) {
        deselect(p);
        return;
    }
    if (del && !del->collectionViewShouldSelectItemAtIndexPath(*this, p)) return;
    if (!allowsMultipleSelection_) {
        // Walks a copy, because deselect erases from selected_.
        auto others = selected_;
        for (auto& q : others)
            if (q != p) deselect(q);
    }
    selected_.insert(p);
    if (auto it = visible_.find(p); it != visible_.end()) it->second->setSelected(true);
    if (del) del->collectionViewDidSelectItemAtIndexPath(*this, p);
}

void UICollectionView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    touchItem_.reset();
    if (touches.empty() || !allowsSelection_) return;
    auto p = indexPathForItemAtPoint(touches.front()->locationInView(this));
    if (!p) return;
    // An item whose highlight is refused is not tracked, so lifting the finger does not select it
    // either.
    if (auto del = delegate(); del && !del->collectionViewShouldHighlightItemAtIndexPath(*this, *p)) return;
    touchItem_ = p;
    if (auto cell = cellForItemAtIndexPath(*p)) cell->setHighlighted(true);
}

void UICollectionView::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (!touchItem_ || touches.empty()) return;
    // Once the finger leaves the item the tap is given up; moving back does not highlight it
    // again, since touchItem_ is gone.
    if (indexPathForItemAtPoint(touches.front()->locationInView(this)) != touchItem_) {
        if (auto cell = cellForItemAtIndexPath(*touchItem_)) cell->setHighlighted(false);
        touchItem_.reset();
    }
}

void UICollectionView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (!touchItem_ || touches.empty()) return;
    auto p = *touchItem_;
    // Cleared before the selection callbacks run, so they find no touch in progress.
    touchItem_.reset();
    if (auto cell = cellForItemAtIndexPath(p)) cell->setHighlighted(false);
    // The finger must lift on the item where it went down.
    if (indexPathForItemAtPoint(touches.front()->locationInView(this)) == p) userSelectItemAtIndexPath(p);
}

void UICollectionView::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (!touchItem_) return;
    if (auto cell = cellForItemAtIndexPath(*touchItem_)) cell->setHighlighted(false);
    touchItem_.reset();
}

// ---- Batch updates

void UICollectionView::queue(const std::function<void(ZDListUpdate&)>& change) {
    // Changes gather in pending_. Outside a batch they are applied straight away, as an update of
    // their own.
    change(pending_);
    if (batchDepth_ == 0) {
        // The update is moved out and pending_ reset before applying, so changes queued by
        // callbacks start a fresh update instead of joining this one.
        ZDListUpdate u = std::move(pending_);
        pending_ = ZDListUpdate{};
        applyUpdate(u, true, nullptr);
    }
}

void UICollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    ++batchDepth_;
    if (updates) updates();
    // Nested batches merge: the inner call only lowers the depth, and the outermost one applies
    // all the gathered changes together.
    if (--batchDepth_ > 0) return;
    ZDListUpdate u = std::move(pending_);
    pending_ = ZDListUpdate{};
    applyUpdate(u, true, std::move(completion));
}

void UICollectionView::insertSections(const std::vector<NSInteger>& s) {
    queue([&](ZDListUpdate& u) { u.insertedSections.insert(u.insertedSections.end(), s.begin(), s.end()); });
}
void UICollectionView::deleteSections(const std::vector<NSInteger>& s) {
    queue([&](ZDListUpdate& u) { u.deletedSections.insert(u.deletedSections.end(), s.begin(), s.end()); });
}
void UICollectionView::reloadSections(const std::vector<NSInteger>& s) {
    queue([&](ZDListUpdate& u) { u.reloadedSections.insert(u.reloadedSections.end(), s.begin(), s.end()); });
}
void UICollectionView::insertItemsAtIndexPaths(const std::vector<NSIndexPath>& p) {
    queue([&](ZDListUpdate& u) { u.insertedRows.insert(u.insertedRows.end(), p.begin(), p.end()); });
}
void UICollectionView::deleteItemsAtIndexPaths(const std::vector<NSIndexPath>& p) {
    queue([&](ZDListUpdate& u) { u.deletedRows.insert(u.deletedRows.end(), p.begin(), p.end()); });
}
void UICollectionView::reloadItemsAtIndexPaths(const std::vector<NSIndexPath>& p) {
    queue([&](ZDListUpdate& u) { u.reloadedRows.insert(u.reloadedRows.end(), p.begin(), p.end()); });
}

void UICollectionView::applyUpdate(const ZDListUpdate& update, bool animated, std::function<void(bool)> completion) {
    // With a reload outstanding, counts_ is no longer a valid starting point for the changes. The
    // full reload reads the data source's present state, which replaces them, and the completion
    // is still delivered.
    if (needsReload_) {
        updateIfNeeded();
        if (completion) UIView::animateWithDuration(0, nullptr, std::move(completion));
        return;
    }
    auto ds = dataSource();
    std::vector<NSInteger> newCounts;
    NSInteger n = ds ? std::max<NSInteger>(ds->numberOfSectionsInCollectionView(*this), 0) : 0;
    for (NSInteger s = 0; s < n; ++s) newCounts.push_back(std::max<NSInteger>(ds->collectionViewNumberOfItemsInSection(*this, s), 0));
    // Compares the old counts with the new ones, so it must run before counts_ is replaced. The
    // data source must already reflect the changes at this point.
    ZDListMapping mapping = zdMapListUpdate(counts_, newCounts, update, "item");
    std::map<NSIndexPath, std::shared_ptr<UICollectionViewCell>> moved;
    auto old = visible_;
    visible_.clear();
    for (auto& [p, c] : old) {
        // A surviving item keeps its cell under its new path: if the mapping sends section 0, row
        // 3 to row 2, the cell is simply rekeyed and then moves to its new frame. Removed and
        // reloaded items give their cells back, and the layout pass asks the data source for the
        // missing ones.
        auto to = mapping.map(p);
        if (to && !mapping.isReloaded(p)) moved[*to] = c;
        else recycle(p, c);
    }
    visible_ = std::move(moved);
    std::set<NSIndexPath> selected;
    // Selection follows the items to their new paths, and an item that is gone drops out of it. A
    // reloaded item stays selected if it still has a path.
    for (auto& p : selected_)
        if (auto to = mapping.map(p)) selected.insert(*to);
    selected_ = std::move(selected);
    counts_ = std::move(newCounts);
    invalidateLayout();
    reloadEmptyDataSet();
    if (animated && UIView::areAnimationsEnabled()) {
        // Running the layout inside the animation block lets the surviving cells' frame changes
        // animate.
        UIView::animateWithDuration(0.3, [this] { layoutIfNeeded(); }, std::move(completion));
    } else {
        layoutIfNeeded();
        // The zero-length animation serves only to deliver the completion by the same route as in
        // the animated case.
        if (completion) UIView::animateWithDuration(0, nullptr, std::move(completion));
    }
}
