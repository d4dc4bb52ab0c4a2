/*
 * Shows a data source's rows as a scrolling list with cells just for the rows in view. Changes
 * mark the data or the geometry stale and ask for layout; the layout pass rebuilds the heights,
 * turns them into offsets and a content size, then matches cells, headers and the index to the
 * bounds. Cells leaving the view wait in a pool for the data source to dequeue. Queries run a
 * pending layout first, so they answer from current geometry. Batched updates collect in pending_
 * and are applied when the outermost endUpdates runs, carrying cells, selection and measured
 * heights to their new index paths.
 */
#include "uikit/UITableView.h"

#include <algorithm>
#include <cmath>

#include "foundation/NSException.h"
#include "graphics/NSAttributedString.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIButton.h"

// A delegate that does not override these answers with the table's own values, so setRowHeight and
// setEstimatedRowHeight still count once a delegate is set.
CGFloat UITableViewDelegate::tableViewHeightForRowAtIndexPath(UITableView& t, const NSIndexPath&) { return t.rowHeight(); }
CGFloat UITableViewDelegate::tableViewEstimatedHeightForRowAtIndexPath(UITableView& t, const NSIndexPath&) {
    return t.estimatedRowHeight();
}

namespace {

// The section index's titles: small bold letters, in the index colour.
NSAttributes indexTitleAttributes(std::shared_ptr<UIColor> color) {
    return {{std::string(NSFontAttributeName), Value(UIFont::boldSystemFontOfSize(11))},
            {std::string(NSForegroundColorAttributeName), Value(std::move(color))}};
}

// The index is as wide as its widest title with a little room on each side (a word such as the name of a
// section of favourites is shown whole), never narrower than a letter's column nor wider than the limit.
CGFloat indexWidthForTitles(const std::vector<std::string>& titles, CGFloat limit) {
    constexpr CGFloat kNarrowest = 16, kRoom = 4;
    if (titles.empty()) return 0;
    auto attributes = indexTitleAttributes(UIColor::blackColor());
    // A title 20.3 points wide asks for 21 + 8 = 29; one 7 points wide asks for 15 and the column
    // stays at 16.
    CGFloat width = kNarrowest;
    for (const auto& title : titles)
        width = std::max(width, std::ceil(NSStringSizeWithAttributes(title, attributes).width) + 2 * kRoom);
    // The limit is applied last and so wins over the narrowest width: with a limit of 10 the
    // column is 10, not 16. The outer max turns a negative limit into 0.
    return std::max<CGFloat>(std::min(width, limit), 0);
}

// The section index at the right edge.
class TableIndexView : public UIControl {
public:
    // Weak, because the table owns this view through indexView_ and a strong pointer back would
    // keep both alive for good.
    std::weak_ptr<UITableView> table;
    // layoutIndex fills the titles and colours again on every layout pass.
    std::vector<std::string> titles;
    std::shared_ptr<UIColor> color, background;

    void drawRect(CGRect) override {
        auto ctx = UIGraphicsGetCurrentContext();
        if (!ctx || titles.empty()) return;
        CGRect b = bounds();
        if (background) {
            ctx->setFillColor(background->CGColor());
            ctx->fillRect(b);
        }
        // Titles take 14 points each, or less when they would not fit: 26 titles in 260 points get
        // 10 each. The block is centred, so 10 titles in 480 points start at 240 - 70 = 170. The
        // check for empty titles above keeps the division from being by zero.
        CGFloat step = std::min<CGFloat>(14, b.size.height / titles.size());
        CGFloat y = CGRectGetMidY(b) - step * titles.size() / 2;
        NSAttributes a = indexTitleAttributes(color ? color : tintColor());
        for (auto& t : titles) {
            CGSize s = NSStringSizeWithAttributes(t, a);
            NSStringDrawAtPoint(t, {CGRectGetMidX(b) - s.width / 2, y + (step - s.height) / 2}, a);
            y += step;
        }
    }

protected:
    void endTrackingWithTouch(UITouch* touch, UIEvent*) override {
        auto t = table.lock();
        if (!touch || !t || titles.empty()) return;
        CGRect b = bounds();
        // The step and the top must be worked out just as in drawRect, or a touch would pick
        // another title than the one drawn there. With 10 titles in 480 points the top is 170, and
        // a touch at 200 gives 30 / 14, which is index 2.
        CGFloat step = std::min<CGFloat>(14, b.size.height / titles.size());
        CGFloat top = CGRectGetMidY(b) - step * titles.size() / 2;
        CGFloat y = touch->locationInView(this).y;
        // A touch above or below the centred block picks nothing.
        if (y < top || y >= top + step * titles.size()) return;
        t->selectSectionIndexTitle(static_cast<std::size_t>((y - top) / step));
    }
};

// Any negative height counts as automatic too. Zero does not: it is a real height, one that leaves
// the row or header out of view.
bool isAutomatic(CGFloat h) { return h == UITableViewAutomaticDimension || h < 0; }

}  // namespace

CGFloat UITableView::SectionGeometry::height() const {
    // Summed afresh on each call, so it follows a changed row height at once, while top and
    // rowTops stay old until recomputeOffsets has run.
    CGFloat h = headerHeight + footerHeight;
    for (CGFloat r : heights) h += r;
    return h;
}

UITableView::UITableView(CGRect frame, UITableViewStyle style) : UIScrollView(frame), style_(style) {
    setBackgroundColor(style == UITableViewStyle::Plain ? UIColor::whiteColor()
                                                        : UIColor::colorWithRed(0.937f, 0.937f, 0.957f, 1));
    separatorColor_ = UIColor::colorWithWhite(0.78f, 1);
    setAlwaysBounceVertical(true);
    // Grouped tables replace the section heights the class starts with; plain ones keep them.
    // defaultHeaderHeight reads these values.
    if (style == UITableViewStyle::Grouped) {
        sectionHeaderHeight_ = 38;
        sectionFooterHeight_ = 18;
    }
}

UITableView::~UITableView() = default;

void UITableView::setDataSource(const std::shared_ptr<UITableViewDataSource>& dataSource) {
    dataSource_ = dataSource;
    // Cells, headers, selection and queued changes all describe the old data, so they are dropped
    // together.
    reloadData();
}

void UITableView::setDelegate(const std::shared_ptr<UITableViewDelegate>& delegate) {
    // The delegate is kept here for the table's questions and passed to the scroll view for its
    // own. The row counts stay valid; just the heights, which a delegate may decide, are asked for
    // again.
    tableDelegate_ = delegate;
    UIScrollView::setDelegate(delegate);
    reloadGeometry();
}

void UITableView::setRowHeight(CGFloat h) {
    rowHeight_ = h;
    reloadGeometry();
}

void UITableView::setEstimatedRowHeight(CGFloat h) {
    estimatedRowHeight_ = h;
    reloadGeometry();
}

void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    // Cells made later are configured in layoutVisible, so only the ones on show need it here.
    for (auto& [p, c] : visible_) configureSeparator(*c);
}

void UITableView::setSeparatorColor(std::shared_ptr<UIColor> c) {
    separatorColor_ = std::move(c);
    for (auto& [p, cell] : visible_) configureSeparator(*cell);
}

void UITableView::configureSeparator(UITableViewCell& cell) {
    cell.setSeparator(separatorStyle_ != UITableViewCellSeparatorStyle::None, separatorColor_);
}

void UITableView::reloadGeometry() {
    // Marks the heights stale but keeps the row counts and the cells. applyUpdate sets
    // needsGeometry_ itself instead of calling this, because it needs the heights cleared here.
    heightsBeforeUpdate_.clear();  // measured at another width
    needsGeometry_ = true;
    setNeedsLayout();
}

void UITableView::setFrame(CGRect frame) {
    CGFloat oldWidth = bounds().size.width;
    UIScrollView::setFrame(frame);
    // Automatic heights and the index column depend on the width, not on the height, so a frame
    // that only grows taller keeps its geometry.
    if (bounds().size.width != oldWidth) reloadGeometry();
}

void UITableView::setBounds(CGRect b) {
    CGFloat oldWidth = bounds().size.width;
    UIScrollView::setBounds(b);
    // Scrolling changes the origin of the bounds; comparing the widths keeps a scroll from
    // rebuilding the geometry each time.
    if (bounds().size.width != oldWidth) reloadGeometry();
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> view) {
    // The old view is removed only while it is still a child of this table, as its owner may have
    // put it elsewhere in the meantime. Setting the same view again leaves it in place and takes
    // up its new height.
    if (tableHeaderView_ && tableHeaderView_ != view && tableHeaderView_->superviewPointer() == this)
        tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    if (tableHeaderView_) {
        CGRect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(CGRectMake(0, 0, bounds().size.width, f.size.height));
        if (tableHeaderView_->superviewPointer() != this) addSubview(tableHeaderView_);
    }
    // The header's height is where the first section starts, so the rows move at once; with no
    // header they start at 0.
    recomputeOffsets();
    setNeedsLayout();
}

void UITableView::setTableFooterView(std::shared_ptr<UIView> view) {
    if (tableFooterView_ && tableFooterView_ != view && tableFooterView_->superviewPointer() == this)
        tableFooterView_->removeFromSuperview();
    tableFooterView_ = std::move(view);
    if (tableFooterView_) {
        CGRect f = tableFooterView_->frame();
        // The y kept here is provisional: layoutVisible puts the footer at the end of the content
        // once the height of the rows is known.
        tableFooterView_->setFrame(CGRectMake(0, f.origin.y, bounds().size.width, f.size.height));
        if (tableFooterView_->superviewPointer() != this) addSubview(tableFooterView_);
    }
    recomputeOffsets();
    setNeedsLayout();
}

void UITableView::setBackgroundView(std::shared_ptr<UIView> view) {
    if (backgroundView_ && backgroundView_->superviewPointer() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        // Index 0 puts it under the cells. layoutVisible gives it the bounds again on each pass,
        // so it stands still while the content scrolls.
        insertSubview(backgroundView_, 0);
    }
}

void UITableView::setEditing(bool editing, bool animated) {
    editing_ = editing;
    // The confirmation belongs to the mode without editing: canSwipeToDelete refuses while
    // editing_ is set.
    hideDeleteConfirmation();
    for (auto& [p, c] : visible_) c->setEditing(editing, animated);
}

// ---- Cells

void UITableView::registerCellFactory(const std::string& identifier, CellFactory factory) {
    // An empty factory takes the registration away.
    if (factory) factories_[identifier] = std::move(factory);
    else factories_.erase(identifier);
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    // The cell recycled last is reused first, after prepareForReuse. Only when the pool is empty
    // is the factory asked, and without a factory the answer is null.
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto it = factories_.find(identifier);
    if (it == factories_.end()) return nullptr;
    auto cell = it->second(identifier);
    // recycle pools a cell by its identifier, so a cell the factory left without one would be
    // thrown away after a single use.
    if (cell && cell->reuseIdentifier().empty()) cell->setReuseIdentifier(identifier);
    return cell;
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier,
                                                                                const NSIndexPath& path) {
    // Unlike the call without an index path, this one raises when there is no cell, and it gives
    // the cell its likely size before the data source fills it.
    auto cell = dequeueReusableCellWithIdentifier(identifier);
    if (!cell)
        NSException::raise(NSInternalInconsistencyException,
                           "unable to dequeue a cell with identifier " + identifier +
                               " - a cell class or prototype must be registered for it");
    // The measured height of the row wins over the general one: with a row height of 60 and a row
    // known to be 72 high, the cell gets 72. A row still estimated, or a path outside the known
    // sections, keeps the general height, or 44 when none is set.
    CGFloat h = rowHeight_ > 0 ? rowHeight_ : 44;
    if (path.section >= 0 && path.section < NSInteger(sections_.size())) {
        auto& s = sections_[static_cast<std::size_t>(path.section)];
        if (path.row >= 0 && path.row < NSInteger(s.heights.size()) && !s.estimated[static_cast<std::size_t>(path.row)])
            h = s.heights[static_cast<std::size_t>(path.row)];
    }
    CGRect f = cell->frame();
    cell->setFrame(CGRectMake(f.origin.x, f.origin.y, bounds().size.width, h));
    return cell;
}

void UITableView::registerHeaderFooterFactory(const std::string& identifier, HeaderFooterFactory factory) {
    if (factory) headerFactories_[identifier] = std::move(factory);
    else headerFactories_.erase(identifier);
}

std::shared_ptr<UITableViewHeaderFooterView> UITableView::dequeueReusableHeaderFooterViewWithIdentifier(
    const std::string& identifier) {
    auto& pool = headerPool_[identifier];
    if (!pool.empty()) {
        auto v = pool.back();
        pool.pop_back();
        return v;
    }
    // An identifier without a factory gives null here, not an exception.
    auto it = headerFactories_.find(identifier);
    return it == headerFactories_.end() ? nullptr : it->second(identifier);
}

void UITableView::recycle(const NSIndexPath& path, const std::shared_ptr<UITableViewCell>& cell) {
    // The callers take the cell out of visible_ first, while it is still a subview when the
    // delegate hears of it.
    if (auto d = delegate()) d->tableViewDidEndDisplayingCell(*this, *cell, path);
    // Without this a cell would come back from the pool for another row with its delete button
    // still open.
    if (confirmationCell_.lock() == cell) {
        cell->hideDeleteConfirmation();
        confirmationCell_.reset();
    }
    if (cell->superviewPointer() == this) cell->removeFromSuperview();
    cell->setHighlighted(false);
    // A cell without an identifier is not kept, since no dequeue could ask for it.
    if (!cell->reuseIdentifier().empty()) {
        auto& pool = pool_[cell->reuseIdentifier()];
        // A cell must not be in the pool twice, or two rows would be handed the same cell.
        if (std::find(pool.begin(), pool.end(), cell) == pool.end()) pool.push_back(cell);
    }
}

std::shared_ptr<UITableViewCell> UITableView::makeCell(const NSIndexPath& path) {
    auto ds = dataSource();
    // No data source counts as no cell. Raising here lets layoutVisible use the result without a
    // check.
    std::shared_ptr<UITableViewCell> cell = ds ? ds->tableViewCellForRowAtIndexPath(*this, path) : nullptr;
    if (!cell)
        NSException::raise(NSInternalInconsistencyException,
                           "the table's data source gave no cell for row " + path.description());
    // A cell handed out for this row is no longer waiting in the pool.
    if (!cell->reuseIdentifier().empty()) std::erase(pool_[cell->reuseIdentifier()], cell);
    return cell;
}

// ---- Data and geometry

void UITableView::reloadData() {
    // Runs while visible_ still holds the cell, so the delegate is told the row's index path.
    hideDeleteConfirmation();
    // The map is emptied before the cells are recycled, so a delegate calling back from recycle
    // finds no row that is already on its way out.
    auto old = visible_;
    visible_.clear();
    for (auto& [p, c] : old) recycle(p, c);
    for (auto& h : headers_)
        if (h.view->superviewPointer() == this) h.view->removeFromSuperview();
    headers_.clear();
    selected_.clear();
    // Changes queued in an open batch are dropped, because the counts will be read afresh. The
    // depth is left alone, so the matching endUpdates still balances.
    pending_ = ZDListUpdate{};
    heightsBeforeUpdate_.clear();
    // The data source is not asked here but in the next layout, so several reloads in a row cost
    // one rebuild.
    needsReload_ = true;
    setNeedsLayout();
}

CGFloat UITableView::defaultHeaderHeight(bool footer, NSInteger section, bool hasTitle) const {
    // A plain table gives no room to a section without a title. A grouped one leaves a gap: 35
    // above the first section and 18 above later ones. A titled footer in a grouped table gets at
    // least 38.
    if (style_ == UITableViewStyle::Plain) return hasTitle ? (footer ? sectionFooterHeight_ : sectionHeaderHeight_) : 0;
    if (hasTitle) return footer ? std::max<CGFloat>(sectionFooterHeight_, 38) : sectionHeaderHeight_;
    return footer ? sectionFooterHeight_ : (section == 0 ? 35 : 18);
}

void UITableView::rebuildGeometry() {
    // Automatic rows found in an earlier geometry may have other index paths by now; layoutVisible
    // collects them again.
    automaticRows_.clear();
    auto ds = dataSource();
    auto del = delegate();
    // Counts and index titles are read only for a full reload. After a width change or a batch
    // update the rows already in sections_ stand, and only heights are worked out again.
    if (needsReload_) {
        // A negative count is taken as 0, since it would become a huge size in the cast.
        NSInteger n = ds ? std::max<NSInteger>(ds->numberOfSectionsInTableView(*this), 0) : 0;
        sections_.assign(static_cast<std::size_t>(n), SectionGeometry{});
        for (NSInteger s = 0; s < n; ++s)
            sections_[static_cast<std::size_t>(s)].rows = std::max<NSInteger>(ds->tableViewNumberOfRowsInSection(*this, s), 0);
        indexTitles_ = ds ? ds->sectionIndexTitlesForTableView(*this) : std::vector<std::string>{};
    }
    // Worked out on every rebuild, as the limit is a third of the table's width: at 320 points the
    // column is at most about 106.
    indexWidth_ = indexWidthForTitles(indexTitles_, bounds().size.width / 3);
    for (NSInteger s = 0; s < NSInteger(sections_.size()); ++s) {
        auto& g = sections_[static_cast<std::size_t>(s)];
        // The delegate's height comes first. When it is automatic, or there is no delegate, the
        // height depends on whether the data source gives a title that is not empty.
        CGFloat hh = del ? del->tableViewHeightForHeaderInSection(*this, s) : UITableViewAutomaticDimension;
        if (isAutomatic(hh)) {
            auto title = ds ? ds->tableViewTitleForHeaderInSection(*this, s) : std::nullopt;
            hh = defaultHeaderHeight(false, s, title && !title->empty());
        }
        CGFloat fh = del ? del->tableViewHeightForFooterInSection(*this, s) : UITableViewAutomaticDimension;
        if (isAutomatic(fh)) {
            auto title = ds ? ds->tableViewTitleForFooterInSection(*this, s) : std::nullopt;
            fh = defaultHeaderHeight(true, s, title && !title->empty());
        }
        g.headerHeight = hh;
        g.footerHeight = fh;
        g.heights.assign(static_cast<std::size_t>(g.rows), 0);
        g.estimated.assign(static_cast<std::size_t>(g.rows), false);
        for (NSInteger r = 0; r < g.rows; ++r) {
            NSIndexPath p{s, r};
            // A positive estimate puts off the question for the real height until the row comes
            // into view, so a long table does not ask for each row up front.
            CGFloat est = del ? del->tableViewEstimatedHeightForRowAtIndexPath(*this, p) : estimatedRowHeight_;
            if (est > 0) {
                // A row an update kept starts from the height it was measured at: the rows above the ones in
                // view keep their places, and the content under the finger does not move.
                auto before = heightsBeforeUpdate_.find(p);
                // With an estimate of 44, a kept row measured at 80 starts at 80. It is still
                // marked as estimated, so it is measured again when it comes into view.
                g.heights[static_cast<std::size_t>(r)] = before != heightsBeforeUpdate_.end() ? before->second : est;
                g.estimated[static_cast<std::size_t>(r)] = true;
                continue;
            }
            CGFloat h = del ? del->tableViewHeightForRowAtIndexPath(*this, p) : rowHeight_;
            if (isAutomatic(h)) {
                // 44 is only a placeholder, so that the row takes up room and can come into view
                // at all.
                g.heights[static_cast<std::size_t>(r)] = 44;
                g.estimated[static_cast<std::size_t>(r)] = true;  // sized by its cell when shown
            } else {
                g.heights[static_cast<std::size_t>(r)] = std::max<CGFloat>(h, 0);
            }
        }
    }
    // These heights serve a single rebuild; later their index paths could mean other rows.
    heightsBeforeUpdate_.clear();
    needsReload_ = needsGeometry_ = false;
    recomputeOffsets();
}

void UITableView::recomputeOffsets() {
    // A section's top is in the table's coordinates, its rowTops count from that top. With a table
    // header of 50, a section header of 28 and rows of 44 and 60, the section's top is 50, its
    // rows are at 28 and 72, and without a footer the next section starts at 182.
    CGFloat y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    headerTop_ = 0;
    for (auto& g : sections_) {
        g.top = y;
        g.rowTops.resize(g.heights.size());
        CGFloat ry = g.headerHeight;
        for (std::size_t r = 0; r < g.heights.size(); ++r) {
            g.rowTops[r] = ry;
            ry += g.heights[r];
        }
        y += ry + g.footerHeight;
    }
    if (tableFooterView_) y += tableFooterView_->frame().size.height;
    // The content is as wide as the table, and its height holds header view, sections and footer
    // view. layoutVisible later reads the footer's place back from it.
    setContentSize({bounds().size.width, y});
}

void UITableView::updateIfNeeded() {
    // A delegate or data source may query the table while it is laying out. It is then answered
    // from the geometry as it stands, instead of starting a second layout inside the first.
    if (inLayout_) return;
    if (needsReload_ || needsGeometry_ || needsLayout()) {
        // The stale flags alone do not make layoutIfNeeded run a pass, so layout is asked for
        // explicitly.
        setNeedsLayout();
        layoutIfNeeded();
    }
}

NSInteger UITableView::numberOfSections() {
    updateIfNeeded();
    // The count is the one the table last laid out, which can differ from the data source's when
    // its data changed without a reload or an update.
    return NSInteger(sections_.size());
}

NSInteger UITableView::numberOfRowsInSection(NSInteger section) {
    updateIfNeeded();
    // A section that does not exist has no rows.
    if (section < 0 || section >= NSInteger(sections_.size())) return 0;
    return sections_[static_cast<std::size_t>(section)].rows;
}

// ---- Layout

void UITableView::layoutSubviews() {
    // Set for the whole pass, so that updateIfNeeded returns at once when a callback queries the
    // table.
    inLayout_ = true;
    UIScrollView::layoutSubviews();
    // Remembered now, because rebuildGeometry clears the flag.
    bool reloaded = needsReload_;
    // Offsets are worked out again even when the heights are valid, so a header or footer view
    // that changed its own height is taken into account.
    if (needsReload_ || needsGeometry_) rebuildGeometry();
    else recomputeOffsets();
    layoutVisible();
    inLayout_ = false;
    // Comes after inLayout_ is cleared and only after a full reload; applyUpdate makes the same
    // call for batch updates.
    if (reloaded) reloadEmptyDataSet();
}

NSInteger UITableView::itemCountForEmptyDataSet() {
    // Settles a pending reload first, so the sum does not count the rows of the old data.
    if (needsReload_ && !inLayout_) updateIfNeeded();
    NSInteger n = 0;
    for (auto& g : sections_) n += g.rows;
    return n;
}

void UITableView::layoutVisible() {
    const CGFloat width = bounds().size.width;
    if (backgroundView_) {
        // The bounds move with the scroll offset, so this keeps the background in place behind the
        // moving rows.
        backgroundView_->setFrame(bounds());
        sendSubviewToBack(backgroundView_);
    }
    if (tableHeaderView_) {
        CGRect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(CGRectMake(0, 0, width, f.size.height));
    }
    auto del = delegate();
    // Heights learned from cells move the rows below; the pass repeats until nothing moves.
    for (int pass = 0; pass < 4; ++pass) {
        const CGRect visible = bounds();
        bool moved = false;
        // The rows in view, top to bottom; an estimated row is measured before the next one is looked at.
        std::vector<NSIndexPath> needed;
        for (NSInteger s = 0; s < NSInteger(sections_.size()); ++s) {
            auto& g = sections_[static_cast<std::size_t>(s)];
            // Sections lie in order from top to bottom, so the first one starting below the view
            // ends the search.
            if (g.top >= CGRectGetMaxY(visible)) break;
            if (g.top + g.height() <= visible.origin.y) continue;
            // upper_bound finds the first row starting below the upper edge, and the row before it
            // is the one crossing the edge. With rowTops 28, 72 and 132, a section top of 50 and
            // the view at 130, it looks for 80, finds 132 and steps back to the row at 72. When
            // the edge lies above the first row, the search starts at row 0. This needs rowTops in
            // ascending order.
            auto first = std::upper_bound(g.rowTops.begin(), g.rowTops.end(), visible.origin.y - g.top);
            std::size_t r = first == g.rowTops.begin() ? 0 : static_cast<std::size_t>(first - g.rowTops.begin()) - 1;
            for (; r < g.heights.size(); ++r) {
                CGFloat rt = g.top + g.rowTops[r];
                if (rt >= CGRectGetMaxY(visible)) break;
                if (g.estimated[r]) {
                    // A row coming into view must give up its estimate. A definite height is taken
                    // at once; an automatic one has to wait until the row has a cell.
                    CGFloat h = del ? del->tableViewHeightForRowAtIndexPath(*this, {s, NSInteger(r)}) : rowHeight_;
                    if (!isAutomatic(h)) {
                        g.estimated[r] = false;
                        if (h != g.heights[r]) {
                            g.heights[r] = std::max<CGFloat>(h, 0);
                            // The rows below move before the loop looks at them: a row estimated
                            // at 44 that turns out 60 high pushes the next one down by 16, perhaps
                            // out of view. No extra pass is needed for this.
                            recomputeOffsets();
                        }
                    } else {
                        automaticRows_.insert({s, NSInteger(r)});
                    }
                }
                // Rows without height get no cell, and neither does a row that ends above the
                // view.
                if (g.heights[r] <= 0 || rt + g.heights[r] <= visible.origin.y) continue;
                needed.push_back({s, NSInteger(r)});
            }
        }
        std::set<NSIndexPath> neededSet(needed.begin(), needed.end());
        // Cells going out of view are recycled before new ones are made, so the data source can
        // reuse them within the same pass.
        for (auto it = visible_.begin(); it != visible_.end();) {
            if (neededSet.count(it->first)) {
                ++it;
                continue;
            }
            // Path and cell are copied and the entry erased before recycle, which calls the
            // delegate; the iterator's entry is gone by then.
            auto p = it->first;
            auto c = it->second;
            it = visible_.erase(it);
            recycle(p, c);
        }
        // New cells go in just above the background view and so beneath headers, footers and the
        // section index.
        std::size_t insertAt = backgroundView_ && backgroundView_->superviewPointer() == this ? 1 : 0;
        for (const auto& p : needed) {
            auto& g = sections_[static_cast<std::size_t>(p.section)];
            std::size_t r = static_cast<std::size_t>(p.row);
            auto found = visible_.find(p);
            std::shared_ptr<UITableViewCell> cell;
            if (found == visible_.end()) {
                cell = makeCell(p);
                cell->setSectionIndexWidth(indexWidth_);
                // erase answers whether the row was waiting to be measured and takes it off the
                // list in the same step.
                if (automaticRows_.erase(p)) {
                    // Sized by its cell at the table's width.
                    CGRect f = cell->frame();
                    // The width has to be set before measuring, because text that wraps needs more
                    // height in a narrow cell.
                    cell->setFrame(CGRectMake(f.origin.x, f.origin.y, width, f.size.height));
                    CGFloat h = std::max<CGFloat>(cell->systemLayoutSizeFittingSize({width, 0}).height, 0);
                    // From here on the height counts as known, so the next pass does not measure
                    // this row again.
                    g.estimated[r] = false;
                    if (h != g.heights[r]) {
                        g.heights[r] = h;
                        recomputeOffsets();
                        // The list of needed rows was made with the guessed height. If a row
                        // guessed at 44 turns out 20 high, rows not on the list come into view, so
                        // another pass looks again.
                        moved = true;
                    }
                }
                // Entered before the delegate is told, so that cellForRowAtIndexPath finds the
                // cell from within tableViewWillDisplayCell.
                visible_[p] = cell;
                // The table holds selection and editing by row. A reused cell may still carry the
                // state of its last row, so both are set each time.
                cell->setSelected(selected_.count(p) > 0);
                cell->setEditing(editing_);
                configureSeparator(*cell);
                cell->setFrame(CGRectMake(0, g.top + g.rowTops[r], width, g.heights[r]));
                // The data source may hand out a cell that is already in the table; it is not
                // inserted again.
                if (cell->superviewPointer() != this) insertSubview(cell, insertAt);
                if (del) del->tableViewWillDisplayCell(*this, *cell, p);
            } else {
                cell = found->second;
                // A new index title can widen the column while the cell stays on show.
                cell->setSectionIndexWidth(indexWidth_);
                if (automaticRows_.erase(p)) {
                    // A shown cell of a row sized by its cell is measured again after an update, as the
                    // platform does (a text view that grew makes its row grow).
                    CGFloat h = std::max<CGFloat>(cell->systemLayoutSizeFittingSize({width, 0}).height, 0);
                    g.estimated[r] = false;
                    if (h != g.heights[r]) {
                        g.heights[r] = h;
                        recomputeOffsets();
                        moved = true;
                    }
                }
            }
            // Kept cells need this as well, as a measured row above them may have pushed them
            // down. Rows above a changed one do not move, so frames set earlier in the pass stay
            // right.
            cell->setFrame(CGRectMake(0, g.top + g.rowTops[r], width, g.heights[r]));
        }
        // Four passes are the limit, so cells whose heights keep changing cannot hold the layout
        // in a loop.
        if (!moved) break;
    }
    if (tableFooterView_) {
        CGRect f = tableFooterView_->frame();
        // The content height already includes the footer: with a content height of 500 and a
        // footer of 40 it starts at 460.
        CGFloat y = contentSize().height - f.size.height;
        tableFooterView_->setFrame(CGRectMake(0, y, width, f.size.height));
    }
    // Headers and then the index come after the cells, since both bring their views to the front.
    // The bounds are read again because the content size may have changed on the way.
    layoutHeaders(bounds());
    layoutIndex(bounds());
}

void UITableView::layoutHeaders(CGRect visible) {
    auto ds = dataSource();
    auto del = delegate();
    const CGFloat width = visible.size.width;
    // Collects the views that are in view now; what headers_ holds beyond these is removed at the
    // end.
    std::vector<VisibleHeader> kept;
    auto rectFor = [&](NSInteger s, bool footer) -> CGRect {
        const auto& g = sections_[static_cast<std::size_t>(s)];
        if (!footer) {
            CGRect r = CGRectMake(0, g.top, width, g.headerHeight);
            if (style_ == UITableViewStyle::Plain) {
                // Plain headers stay at the top while their section scrolls under them.
                CGFloat pinned = visible.origin.y + contentInset().top;
                // The header stops where the rows of its section end. For a section at 100 that is
                // 300 high with a header of 28 and no footer the limit is 372: at offset 200 the
                // header sits at 200, at offset 390 it stays at 372 and slides out. The outer max
                // keeps it at its own place until the section's top reaches the edge.
                CGFloat limit = g.top + g.height() - g.footerHeight - g.headerHeight;
                r.origin.y = std::max(g.top, std::min(pinned, limit));
            }
            return r;
        }
        // Footers are not pinned in either style.
        return CGRectMake(0, g.top + g.height() - g.footerHeight, width, g.footerHeight);
    };
    for (NSInteger s = 0; s < NSInteger(sections_.size()); ++s) {
        for (bool footer : {false, true}) {
            CGRect r = rectFor(s, footer);
            bool show = r.size.height > 0 && CGRectGetMaxY(r) > visible.origin.y && r.origin.y < CGRectGetMaxY(visible);
            auto it = std::find_if(headers_.begin(), headers_.end(),
                                   [&](const VisibleHeader& h) { return h.section == s && h.footer == footer; });
            // A view skipped here is missing from kept and so leaves the table below.
            if (!show) continue;
            if (it != headers_.end()) {
                // A view already on show is moved without asking the delegate again, which keeps
                // scrolling cheap. It goes to the front because it has to cover the rows beneath
                // it.
                it->view->setFrame(r);
                bringSubviewToFront(it->view);
                kept.push_back(*it);
                continue;
            }
            // The delegate's own view comes first, then one made from the data source's title.
            std::shared_ptr<UIView> view = del ? (footer ? del->tableViewViewForFooterInSection(*this, s)
                                                         : del->tableViewViewForHeaderInSection(*this, s))
                                               : nullptr;
            if (!view && ds) {
                auto title = footer ? ds->tableViewTitleForFooterInSection(*this, s) : ds->tableViewTitleForHeaderInSection(*this, s);
                if (title && !title->empty()) {
                    auto hv = std::make_shared<UITableViewHeaderFooterView>();
                    hv->textLabel()->setText(style_ == UITableViewStyle::Grouped && !footer ? *title : *title);
                    // Rows scroll beneath a pinned header, so it needs an opaque background to
                    // stay readable.
                    if (style_ == UITableViewStyle::Plain && !footer)
                        hv->setBackgroundColor(UIColor::colorWithWhite(0.97f, 1));
                    view = hv;
                }
            }
            // With neither a view nor a title, the height given to the section stays as an empty
            // gap.
            if (!view) continue;
            view->setFrame(r);
            addSubview(view);
            kept.push_back({view, footer, s});
            if (del) {
                if (footer) del->tableViewWillDisplayFooterView(*this, *view, s);
                else del->tableViewWillDisplayHeaderView(*this, *view, s);
            }
        }
    }
    for (auto& h : headers_) {
        // Compared by view, not by section, so a view the delegate handed out again for another
        // section stays in the table.
        bool stays = std::any_of(kept.begin(), kept.end(), [&](const VisibleHeader& k) { return k.view == h.view; });
        if (!stays && h.view->superviewPointer() == this) h.view->removeFromSuperview();
    }
    headers_ = std::move(kept);
}

void UITableView::layoutIndex(CGRect visible) {
    // Index titles that are gone take their view with them.
    if (indexTitles_.empty()) {
        if (indexView_) {
            indexView_->removeFromSuperview();
            indexView_.reset();
        }
        return;
    }
    auto self = std::dynamic_pointer_cast<UITableView>(weak_from_this().lock());
    if (!indexView_) {
        auto v = std::make_shared<TableIndexView>();
        v->table = self;
        indexView_ = v;
        addSubview(v);
    }
    // The cast holds because indexView_ is set above, to a TableIndexView.
    auto* v = static_cast<TableIndexView*>(indexView_.get());
    v->titles = indexTitles_;
    v->color = sectionIndexColor_;
    v->background = sectionIndexBackgroundColor_;
    UIEdgeInsets in = contentInset();
    // The origin follows the scroll offset, so the index stands still at the right edge between
    // the insets while the rows move. The max keeps insets larger than the view from giving a
    // negative height.
    v->setFrame(CGRectMake(CGRectGetMaxX(visible) - indexWidth_, visible.origin.y + in.top, indexWidth_,
                           std::max<CGFloat>(visible.size.height - in.top - in.bottom, 0)));
    // Comes after the headers were brought to the front, so the index lies over them too.
    bringSubviewToFront(indexView_);
}

void UITableView::selectSectionIndexTitle(std::size_t index) {
    updateIfNeeded();
    auto ds = dataSource();
    if (!ds || index >= indexTitles_.size()) return;
    // Titles and sections need not match one to one: the data source names the section, and one
    // outside the table is ignored.
    NSInteger s = ds->tableViewSectionForSectionIndexTitle(*this, indexTitles_[index], NSInteger(index));
    if (s < 0 || s >= NSInteger(sections_.size())) return;
    CGFloat y = sections_[static_cast<std::size_t>(s)].top - contentInset().top;
    // A section starting at 900 under a top inset of 64 asks for offset 836. When the content
    // allows no more than 700, the table stops there and the section appears lower down.
    setContentOffset({contentOffset().x, std::clamp(y, minimumContentOffset().y, maximumContentOffset().y)});
    // The cells for the new place exist when the call returns.
    layoutIfNeeded();
}

// ---- Queries

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& path) {
    updateIfNeeded();
    auto it = visible_.find(path);
    // Null for a row out of view as well as for one that does not exist, since cells are held just
    // for the rows on show.
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) {
    updateIfNeeded();
    for (auto& [p, c] : visible_)
        if (c.get() == cell) return p;
    return std::nullopt;
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) {
    updateIfNeeded();
    for (NSInteger s = 0; s < NSInteger(sections_.size()); ++s) {
        const auto& g = sections_[static_cast<std::size_t>(s)];
        // Only the vertical position counts; x is not looked at.
        if (point.y < g.top || point.y >= g.top + g.height()) continue;
        for (std::size_t r = 0; r < g.heights.size(); ++r) {
            CGFloat t = g.top + g.rowTops[r];
            if (point.y >= t && point.y < t + g.heights[r]) return NSIndexPath{s, NSInteger(r)};
        }
        // The point lies in this section but on its header or footer, so no other section can hold
        // it.
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() {
    updateIfNeeded();
    std::vector<NSIndexPath> out;
    for (auto& [p, c] : visible_) out.push_back(p);
    return out;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() {
    updateIfNeeded();
    std::vector<std::shared_ptr<UITableViewCell>> out;
    for (auto& [p, c] : visible_) out.push_back(c);
    return out;
}

std::shared_ptr<UIView> UITableView::headerViewForSection(NSInteger section) {
    updateIfNeeded();
    for (auto& h : headers_)
        if (h.section == section && !h.footer) return h.view;
    return nullptr;
}

std::shared_ptr<UIView> UITableView::footerViewForSection(NSInteger section) {
    updateIfNeeded();
    for (auto& h : headers_)
        if (h.section == section && h.footer) return h.view;
    return nullptr;
}

CGRect UITableView::rectForSection(NSInteger section) {
    updateIfNeeded();
    if (section < 0 || section >= NSInteger(sections_.size())) return CGRectZero;
    const auto& g = sections_[static_cast<std::size_t>(section)];
    return CGRectMake(0, g.top, bounds().size.width, g.height());
}

CGRect UITableView::rectForHeaderInSection(NSInteger section) {
    updateIfNeeded();
    if (section < 0 || section >= NSInteger(sections_.size())) return CGRectZero;
    const auto& g = sections_[static_cast<std::size_t>(section)];
    // This is the header's own place in the content, not where it is drawn while pinned.
    return CGRectMake(0, g.top, bounds().size.width, g.headerHeight);
}

CGRect UITableView::rectForFooterInSection(NSInteger section) {
    updateIfNeeded();
    if (section < 0 || section >= NSInteger(sections_.size())) return CGRectZero;
    const auto& g = sections_[static_cast<std::size_t>(section)];
    return CGRectMake(0, g.top + g.height() - g.footerHeight, bounds().size.width, g.footerHeight);
}

CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& p) {
    updateIfNeeded();
    if (p.section < 0 || p.section >= NSInteger(sections_.size())) return CGRectZero;
    const auto& g = sections_[static_cast<std::size_t>(p.section)];
    if (p.row < 0 || p.row >= NSInteger(g.heights.size())) return CGRectZero;
    // For a row that has not been in view yet, the rectangle may rest on an estimate and change
    // once the row is measured.
    return CGRectMake(0, g.top + g.rowTops[static_cast<std::size_t>(p.row)], bounds().size.width,
                      g.heights[static_cast<std::size_t>(p.row)]);
}

void UITableView::scrollToRowAtIndexPath(const NSIndexPath& path, UITableViewScrollPosition position, bool animated) {
    CGRect r = rectForRowAtIndexPath(path);
    // A row that does not exist gives the zero rectangle and is ignored. An existing row of height
    // 0 still has the table's width, so it can be scrolled to.
    if (CGRectIsEmpty(r) && r == CGRectZero) return;
    CGRect b = bounds();
    UIEdgeInsets in = contentInset();
    CGFloat visibleHeight = b.size.height - in.top - in.bottom;
    CGFloat y = b.origin.y;
    // For a height of 600 with insets of 64 and 49 the visible part is 487. A row at 1000 that is
    // 44 high then gives offset 936 for Top, 714.5 for Middle and 493 for Bottom.
    switch (position) {
        case UITableViewScrollPosition::Top: y = r.origin.y - in.top; break;
        case UITableViewScrollPosition::Middle: y = CGRectGetMidY(r) - in.top - visibleHeight / 2; break;
        case UITableViewScrollPosition::Bottom: y = CGRectGetMaxY(r) - in.top - visibleHeight; break;
        // Moves only as far as it takes to bring the row in, and not at all when it is fully in
        // view.
        case UITableViewScrollPosition::None:
            if (r.origin.y < b.origin.y + in.top) y = r.origin.y - in.top;
            else if (CGRectGetMaxY(r) > b.origin.y + in.top + visibleHeight) y = CGRectGetMaxY(r) - in.top - visibleHeight;
            break;
    }
    // Rows near either end cannot reach the wished place: Middle for the first row would ask for
    // an offset above the content.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({b.origin.x, y}, animated);
    layoutIfNeeded();
}

// ---- Selection

std::optional<NSIndexPath> UITableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // With several rows selected this is the first in the set's order, not the one tapped last.
    return *selected_.begin();
}

std::vector<NSIndexPath> UITableView::indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }

void UITableView::selectRowAtIndexPath(const std::optional<NSIndexPath>& path, bool animated,
                                       UITableViewScrollPosition position) {
    // Selecting in code tells the delegate nothing; userSelectRowAtIndexPath is the way that does.
    updateIfNeeded();
    // The old selection goes before the path is checked, so in single selection a null or unknown
    // path clears it. With multiple selection such a path changes nothing.
    if (!allowsMultipleSelection_) {
        for (auto& p : selected_)
            if (auto it = visible_.find(p); it != visible_.end()) it->second->setSelected(false, animated);
        selected_.clear();
    }
    if (!path) return;
    if (path->section < 0 || path->section >= NSInteger(sections_.size()) || path->row < 0 ||
        path->row >= sections_[static_cast<std::size_t>(path->section)].rows)
        return;
    selected_.insert(*path);
    if (auto it = visible_.find(*path); it != visible_.end()) it->second->setSelected(true, animated);
    if (position != UITableViewScrollPosition::None) scrollToRowAtIndexPath(*path, position, animated);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& path, bool animated) {
    // The row need not be in view: its cell takes the state from selected_ when it is made.
    selected_.erase(path);
    if (auto it = visible_.find(path); it != visible_.end()) it->second->setSelected(false, animated);
}

void UITableView::userSelectRowAtIndexPath(const NSIndexPath& path) {
    updateIfNeeded();
    if (!allowsSelection_) return;
    // Holds the table while the delegate is called, in case one of these calls lets go of the last
    // other reference.
    auto self = weak_from_this().lock();
    auto del = delegate();
    // The delegate may answer with another row, which is then selected instead, or with none,
    // which leaves the selection as it was.
    std::optional<NSIndexPath> target = del ? del->tableViewWillSelectRowAtIndexPath(*this, path) : path;
    if (!target) return;
    auto deselect = [&](const NSIndexPath& p) {
        // The same holds for deselecting: no answer keeps the row selected, and another path
        // deselects that one.
        std::optional<NSIndexPath> d = del ? del->tableViewWillDeselectRowAtIndexPath(*this, p) : p;
        if (!d) return;
        deselectRowAtIndexPath(*d, false);
        if (del) del->tableViewDidDeselectRowAtIndexPath(*this, *d);
    };
    if (allowsMultipleSelection_) {
        // With multiple selection a second tap on a row takes its selection back and ends there.
        if (selected_.count(*target)) {
            deselect(*target);
            return;
        }
    } else {
        // A copy, because deselect erases from selected_ during the loop.
        auto others = selected_;
        for (auto& p : others)
            if (p != *target) deselect(p);
    }
    selected_.insert(*target);
    if (auto it = visible_.find(*target); it != visible_.end()) it->second->setSelected(true);
    // Sent for a row that was already selected too, so in single selection a repeated tap still
    // reaches the delegate.
    if (del) del->tableViewDidSelectRowAtIndexPath(*this, *target);
}

// ---- Touches

void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    touchRow_.reset();
    if (touches.empty()) return;
    if (confirmationCell_.lock()) {
        // A tap beside the delete confirmation only puts it away.
        hideDeleteConfirmation();
        return;
    }
    if (!allowsSelection_ || editing_) return;
    auto p = indexPathForRowAtPoint(touches.front()->locationInView(this));
    if (!p) return;
    auto del = delegate();
    // A row that may not be highlighted cannot be selected by touch either: touchRow_ stays empty
    // and touchesEnded does nothing.
    if (del && !del->tableViewShouldHighlightRowAtIndexPath(*this, *p)) return;
    touchRow_ = p;
    touchStart_ = touches.front()->locationInView(this);
    if (auto cell = cellForRowAtIndexPath(*p)) cell->setHighlighted(true);
}

void UITableView::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (!touchRow_ || touches.empty()) return;
    // A finger that moves is not tapping a row.
    CGPoint now = touches.front()->locationInView(this);
    // 6 points across and 8 down make exactly 10 and still count as a tap; 7 and 8 make 10.6 and
    // end it. Leaving the row ends it at any distance.
    if (std::hypot(now.x - touchStart_.x, now.y - touchStart_.y) > 10 || indexPathForRowAtPoint(now) != touchRow_) {
        if (auto cell = cellForRowAtIndexPath(*touchRow_)) cell->setHighlighted(false);
        touchRow_.reset();
    }
}

void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (!touchRow_ || touches.empty()) return;
    auto row = *touchRow_;
    // Cleared before the delegate hears of the selection, so the finished touch leaves nothing
    // behind for later events.
    touchRow_.reset();
    if (auto cell = cellForRowAtIndexPath(row)) cell->setHighlighted(false);
    // The row under the finger is looked up again, since the rows may have moved while it was
    // down.
    if (indexPathForRowAtPoint(touches.front()->locationInView(this)) == row) userSelectRowAtIndexPath(row);
}

void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (!touchRow_) return;
    if (auto cell = cellForRowAtIndexPath(*touchRow_)) cell->setHighlighted(false);
    touchRow_.reset();
}

// ---- Swipe to delete

void UITableView::didMoveToWindow() {
    UIScrollView::didMoveToWindow();
    // The recogniser is added once, on first entering a window, and kept when the table changes
    // windows.
    if (!window() || swipe_) return;
    // It needs a shared pointer to the table as its target, which does not exist yet in the
    // constructor.
    auto self = std::dynamic_pointer_cast<UITableView>(weak_from_this().lock());
    if (!self) return;
    swipe_ = std::make_shared<UIPanGestureRecognizer>();
    swipe_->addTarget(self, &UITableView::handleSwipe);
    swipe_->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(self));
    addGestureRecognizer(swipe_);
}

bool UITableView::canSwipeToDelete(const NSIndexPath& p) {
    auto ds = dataSource();
    if (editing_ || !ds || !ds->tableViewCanEditRowAtIndexPath(*this, p)) return false;
    auto del = delegate();
    // Without a delegate a row the data source lets be edited can be deleted.
    auto style = del ? del->tableViewEditingStyleForRowAtIndexPath(*this, p) : UITableViewCellEditingStyle::Delete;
    return style == UITableViewCellEditingStyle::Delete;
}

bool UITableView::gestureRecognizerShouldBegin(UIGestureRecognizer& r) {
    // The scroll view decides about its own recognisers.
    if (&r != swipe_.get()) return UIScrollView::gestureRecognizerShouldBegin(r);
    CGPoint t = swipe_->translationInView(this);
    // Only a drag to the left that is more sideways than upright begins: (-12, 5) does, (-5, -12)
    // is left to scrolling.
    if (!(t.x < 0 && std::fabs(t.x) > std::fabs(t.y))) return false;
    CGPoint here = swipe_->locationInView(this);
    // Taking the translation off gives the point where the finger went down, so the row is the one
    // first touched even if the finger has drifted onto its neighbour.
    auto p = indexPathForRowAtPoint({here.x - t.x, here.y - t.y});
    if (!p || !canSwipeToDelete(*p)) return false;
    swipeRow_ = p;
    return true;
}

void UITableView::handleSwipe(UIPanGestureRecognizer& swipe) {
    switch (swipe.state()) {
        // Starting a swipe closes a confirmation open on another row.
        case UIGestureRecognizerState::Began: hideDeleteConfirmation(); break;
        case UIGestureRecognizerState::Ended:
            // The finger has to end more than 30 points left of its start; a shorter swipe shows
            // nothing.
            if (swipeRow_ && swipe.translationInView(this).x < -30) showDeleteConfirmationForRowAtIndexPath(*swipeRow_);
            swipeRow_.reset();
            break;
        case UIGestureRecognizerState::Cancelled: swipeRow_.reset(); break;
        default: break;
    }
}

bool UITableView::showDeleteConfirmationForRowAtIndexPath(const NSIndexPath& p) {
    updateIfNeeded();
    if (!canSwipeToDelete(p)) return false;
    auto cell = cellForRowAtIndexPath(p);
    // The button sits in the cell, so a row out of view cannot show it.
    if (!cell) return false;
    // At most one confirmation is open. The old one is closed only after the checks, so a refused
    // request leaves it as it is.
    hideDeleteConfirmation();
    auto del = delegate();
    if (del) del->tableViewWillBeginEditingRowAtIndexPath(*this, p);
    auto title = del ? del->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(*this, p) : std::nullopt;
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setBackgroundColor(UIColor::colorWithRed(1, 0.231f, 0.188f, 1));
    button->setTitle(title ? *title : std::string(UITableViewDefaultDeleteTitle), UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    // The button is as wide as its title plus 30 points of room, and as high as the cell.
    CGFloat w = button->titleLabel()->sizeThatFits(CGSizeZero).width + 30;
    button->setFrame(CGRectMake(0, 0, w, cell->bounds().size.height));
    // The handler lives in a button inside the table's own cell, so a strong pointer here would
    // keep the table alive through itself.
    std::weak_ptr<UITableView> weak = std::dynamic_pointer_cast<UITableView>(weak_from_this().lock());
    button->addHandler(UIControlEventTouchUpInside, [weak](UIControl&) {
        if (auto t = weak.lock()) t->commitDeleteConfirmation();
    });
    cell->showDeleteConfirmation(button);
    // The cell is remembered, not its index path, so the confirmation stays with its row when an
    // update moves it.
    confirmationCell_ = cell;
    return true;
}

std::optional<NSIndexPath> UITableView::indexPathForDeleteConfirmation() {
    auto cell = confirmationCell_.lock();
    return cell ? indexPathForCell(cell.get()) : std::nullopt;
}

void UITableView::hideDeleteConfirmation() {
    auto cell = confirmationCell_.lock();
    // Cleared before the delegate is told, so a call back into this method finds nothing left to
    // hide.
    confirmationCell_.reset();
    if (!cell) return;
    // Searched directly in visible_, as indexPathForCell could start a layout in the middle of a
    // reload or an update. The path stays empty when the cell is no longer on show.
    std::optional<NSIndexPath> p;
    for (auto& [path, c] : visible_)
        if (c == cell) p = path;
    cell->hideDeleteConfirmation();
    if (auto del = delegate()) del->tableViewDidEndEditingRowAtIndexPath(*this, p);
}

void UITableView::commitDeleteConfirmation() {
    auto cell = confirmationCell_.lock();
    if (!cell) return;
    // Deleting the row may make the data source or the delegate let go of the table, so it is held
    // until both have been called.
    auto self = weak_from_this().lock();
    // Looked up before the data changes; the delegate is later told this same path, though the row
    // may be gone by then.
    auto p = indexPathForCell(cell.get());
    confirmationCell_.reset();
    cell->hideDeleteConfirmation();
    if (!p) return;
    // The table removes nothing itself: the data source is expected to change its data and then
    // report it with deleteRowsAtIndexPaths or a reload.
    if (auto ds = dataSource()) ds->tableViewCommitEditingStyle(*this, UITableViewCellEditingStyle::Delete, *p);
    if (auto del = delegate()) del->tableViewDidEndEditingRowAtIndexPath(*this, p);
}

// ---- Batch updates

std::vector<NSInteger> UITableView::currentCounts() {
    // These are the counts from before the update, as sections_ is only replaced later in
    // applyUpdate.
    std::vector<NSInteger> counts;
    for (auto& g : sections_) counts.push_back(g.rows);
    return counts;
}

// Batches may be nested; just the outermost endUpdates applies them.
void UITableView::beginUpdates() { ++updateDepth_; }

void UITableView::endUpdates() {
    // An endUpdates without its beginUpdates is ignored.
    if (updateDepth_ <= 0) return;
    if (--updateDepth_ > 0) return;
    // The changes are taken out before they are applied, so what a callback queues meanwhile
    // starts a new batch.
    ZDListUpdate update = std::move(pending_);
    pending_ = ZDListUpdate{};
    bool animated = pendingAnimated_;
    pendingAnimated_ = false;
    applyUpdate(update, animated);
}

void UITableView::queue(const std::function<void(ZDListUpdate&)>& change, UITableViewRowAnimation animation) {
    change(pending_);
    // One animated change is enough to animate the whole batch.
    if (animation != UITableViewRowAnimation::None) pendingAnimated_ = true;
    if (updateDepth_ == 0) {
        // A change outside a batch becomes a batch of its own and is applied at once.
        ++updateDepth_;
        endUpdates();
    }
}

void UITableView::insertSections(const std::vector<NSInteger>& s, UITableViewRowAnimation a) {
    // The six calls from here on append to separate lists by kind, so a batch adds up but does not
    // record in which order insertions and deletions were asked for.
    queue([&](ZDListUpdate& u) { u.insertedSections.insert(u.insertedSections.end(), s.begin(), s.end()); }, a);
}
void UITableView::deleteSections(const std::vector<NSInteger>& s, UITableViewRowAnimation a) {
    queue([&](ZDListUpdate& u) { u.deletedSections.insert(u.deletedSections.end(), s.begin(), s.end()); }, a);
}
void UITableView::reloadSections(const std::vector<NSInteger>& s, UITableViewRowAnimation a) {
    queue([&](ZDListUpdate& u) { u.reloadedSections.insert(u.reloadedSections.end(), s.begin(), s.end()); }, a);
}
void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& p, UITableViewRowAnimation a) {
    queue([&](ZDListUpdate& u) { u.insertedRows.insert(u.insertedRows.end(), p.begin(), p.end()); }, a);
}
void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& p, UITableViewRowAnimation a) {
    queue([&](ZDListUpdate& u) { u.deletedRows.insert(u.deletedRows.end(), p.begin(), p.end()); }, a);
}
void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& p, UITableViewRowAnimation a) {
    queue([&](ZDListUpdate& u) { u.reloadedRows.insert(u.reloadedRows.end(), p.begin(), p.end()); }, a);
}

void UITableView::applyUpdate(const ZDListUpdate& update, bool animated) {
    // The old rows were never laid out against the new data, so there is nothing to map the
    // changes onto.
    if (needsReload_) {
        // A reload is due anyway: it asks for everything afresh.
        setNeedsLayout();
        layoutIfNeeded();
        return;
    }
    auto ds = dataSource();
    std::vector<NSInteger> oldCounts = currentCounts();
    std::vector<NSInteger> newCounts;
    // The data source must already hold the new data when the batch ends, as its counts are read
    // here.
    NSInteger n = ds ? std::max<NSInteger>(ds->numberOfSectionsInTableView(*this), 0) : 0;
    for (NSInteger s = 0; s < n; ++s) newCounts.push_back(std::max<NSInteger>(ds->tableViewNumberOfRowsInSection(*this, s), 0));
    ZDListMapping mapping = zdMapListUpdate(oldCounts, newCounts, update, "row");

    // Done while visible_ still has the old paths, which the mapping and hideDeleteConfirmation
    // both need. The confirmation stays open only if its row is neither deleted nor reloaded.
    if (auto cell = confirmationCell_.lock()) {
        bool survives = false;
        for (auto& [p, c] : visible_)
            if (c == cell) survives = mapping.map(p).has_value() && !mapping.isReloaded(p);
        if (!survives) hideDeleteConfirmation();
    }
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> moved;
    auto old = visible_;
    visible_.clear();
    for (auto& [p, c] : old) {
        auto to = mapping.map(p);
        // A cell whose row survives changes its key and nothing else: with a row inserted at the
        // top, the cell of row 1 becomes that of row 2. Deleted and reloaded rows give theirs up,
        // so the layout asks for new ones.
        if (to && !mapping.isReloaded(p)) moved[*to] = c;
        else recycle(p, c);
    }
    visible_ = std::move(moved);
    std::set<NSIndexPath> selected;
    for (auto& p : selected_)
        if (auto to = mapping.map(p)) selected.insert(*to);
    selected_ = std::move(selected);
    // Headers and footers of moved sections are asked for again.
    for (auto& h : headers_)
        if (h.view->superviewPointer() == this) h.view->removeFromSuperview();
    headers_.clear();

    heightsBeforeUpdate_.clear();
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const auto& g = sections_[s];
        for (std::size_t r = 0; r < g.heights.size(); ++r) {
            const NSIndexPath p{NSInteger(s), NSInteger(r)};
            // Heights are kept for surviving rows, in view or not. A reloaded row may have other
            // content, so it starts from its estimate again.
            if (mapping.isReloaded(p)) continue;
            if (auto to = mapping.map(p)) heightsBeforeUpdate_[*to] = g.heights[r];
        }
    }
    sections_.assign(newCounts.size(), SectionGeometry{});
    for (std::size_t s = 0; s < newCounts.size(); ++s) sections_[s].rows = newCounts[s];
    // Set directly, because reloadGeometry would clear the heights just gathered. needsReload_
    // stays off, as the counts are already in place.
    needsGeometry_ = true;
    setNeedsLayout();
    if (animated && UIView::areAnimationsEnabled()) {
        // The kept cells still have their old frames, so laying out inside the block moves them to
        // their new places with the animation.
        UIView::animateWithDuration(0.3, [this] { layoutIfNeeded(); });
    } else {
        // Laid out at once, so the table matches the new data when the call returns.
        layoutIfNeeded();
    }
    reloadEmptyDataSet();
}
