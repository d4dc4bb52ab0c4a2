#pragma once
// UITableView: a scrolling list of sections of rows. It asks its data source for the counts, the delegate
// for heights (all rows' heights when the delegate gives no estimate, otherwise the estimates, and a row's
// real height when it comes into view), and the data source for cells of the rows that are visible in its
// bounds only; a cell that scrolls out of view goes back to a pool from which dequeueReusableCell hands it
// out again for its reuse identifier. A row height of UITableViewAutomaticDimension sizes the row to its
// cell (systemLayoutSizeFittingSize at the table's width). The work happens in the layout pass; the
// queries (cellForRowAtIndexPath and the others) bring it up to date first.
//
// Order of the calls in a pass after reloadData: numberOfSectionsInTableView; numberOfRowsInSection for each
// section; then, section by section, the header and footer heights and each row's estimate or height; then,
// for each row coming into view (top to bottom): its height (when it was estimated), the cell, the
// willDisplay call; then the visible headers and footers (view, or the title, and willDisplay).
//
// Taps select rows (willSelect, the old row's willDeselect and didDeselect, didSelect); a swipe to the
// left on a row whose editing style is Delete shows its delete confirmation button, and tapping it commits
// the deletion through the data source. Insertions, deletions and reloads are checked against the data
// source's new counts (NSException when they do not add up) and can be grouped with begin/endUpdates.
// Change callbacks: the scroll view's ("contentSize" among them).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/NSIndexPath.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableViewCell.h"

class UITableView;
class UIButton;
class UINib;

enum class UITableViewStyle { Plain = 0, Grouped = 1 };
enum class UITableViewRowAnimation { Fade = 0, Right, Left, Top, Bottom, None, Middle, Automatic = 100 };
enum class UITableViewScrollPosition { None = 0, Top, Middle, Bottom };
enum class UITableViewCellSeparatorStyle { None = 0, SingleLine = 1, SingleLineEtched = 2 };

inline constexpr CGFloat UITableViewAutomaticDimension = -1;
// The title of the delete confirmation when the delegate gives none.
inline constexpr const char* UITableViewDefaultDeleteTitle = "Delete";

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual NSInteger numberOfSectionsInTableView(UITableView&) { return 1; }
    virtual NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) = 0;
    virtual std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                            const NSIndexPath& indexPath) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, NSInteger) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(UITableView&, NSInteger) { return std::nullopt; }
    virtual bool tableViewCanEditRowAtIndexPath(UITableView&, const NSIndexPath&) { return true; }
    virtual void tableViewCommitEditingStyle(UITableView&, UITableViewCellEditingStyle, const NSIndexPath&) {}
    // The section index at the right edge (none when empty), and the section an entry leads to.
    virtual std::vector<std::string> sectionIndexTitlesForTableView(UITableView&) { return {}; }
    virtual NSInteger tableViewSectionForSectionIndexTitle(UITableView&, const std::string&, NSInteger index) {
        return index;
    }
};

class UITableViewDelegate : public virtual UIScrollViewDelegate {
public:
    // Defaults: the table's rowHeight and estimatedRowHeight, and automatic header and footer heights (a
    // title's height, or none).
    virtual CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    virtual CGFloat tableViewEstimatedHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath);
    virtual CGFloat tableViewHeightForHeaderInSection(UITableView&, NSInteger) { return UITableViewAutomaticDimension; }
    virtual CGFloat tableViewHeightForFooterInSection(UITableView&, NSInteger) { return UITableViewAutomaticDimension; }
    virtual std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView&, NSInteger) { return nullptr; }
    virtual std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView&, NSInteger) { return nullptr; }
    virtual void tableViewWillDisplayCell(UITableView&, UITableViewCell&, const NSIndexPath&) {}
    virtual void tableViewDidEndDisplayingCell(UITableView&, UITableViewCell&, const NSIndexPath&) {}
    virtual void tableViewWillDisplayHeaderView(UITableView&, UIView&, NSInteger) {}
    virtual void tableViewWillDisplayFooterView(UITableView&, UIView&, NSInteger) {}
    virtual bool tableViewShouldHighlightRowAtIndexPath(UITableView&, const NSIndexPath&) { return true; }
    // Answer another path to select that row instead, or none to select nothing.
    virtual std::optional<NSIndexPath> tableViewWillSelectRowAtIndexPath(UITableView&, const NSIndexPath& p) { return p; }
    virtual void tableViewDidSelectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual std::optional<NSIndexPath> tableViewWillDeselectRowAtIndexPath(UITableView&, const NSIndexPath& p) { return p; }
    virtual void tableViewDidDeselectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView&, const NSIndexPath&) {
        return UITableViewCellEditingStyle::Delete;
    }
    virtual std::optional<std::string> tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(UITableView&,
                                                                                               const NSIndexPath&) {
        return std::nullopt;
    }
    virtual void tableViewWillBeginEditingRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void tableViewDidEndEditingRowAtIndexPath(UITableView&, const std::optional<NSIndexPath>&) {}
    virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(UITableView&, const NSIndexPath&) {}
};

class UITableView : public UIScrollView {
public:
    explicit UITableView(CGRect frame = CGRectZero, UITableViewStyle style = UITableViewStyle::Plain);
    ~UITableView() override;

    UITableViewStyle style() const { return style_; }
    std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<UITableViewDataSource>& dataSource);
    std::shared_ptr<UITableViewDelegate> delegate() const { return tableDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<UITableViewDelegate>& delegate);

    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat h);
    CGFloat estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(CGFloat h);
    CGFloat sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(CGFloat h) { sectionHeaderHeight_ = h; reloadGeometry(); }
    CGFloat sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(CGFloat h) { sectionFooterHeight_ = h; reloadGeometry(); }

    UITableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle s);
    std::shared_ptr<UIColor> separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::shared_ptr<UIColor> c);
    UIEdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(UIEdgeInsets i) { separatorInset_ = i; }

    // Shown above and below the sections, as wide as the table; assigning again takes the view's new height.
    const std::shared_ptr<UIView>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<UIView> view);
    const std::shared_ptr<UIView>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<UIView> view);
    // Fills the visible area behind everything.
    const std::shared_ptr<UIView>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<UIView> view);

    std::shared_ptr<UIColor> sectionIndexColor() const { return sectionIndexColor_; }
    void setSectionIndexColor(std::shared_ptr<UIColor> c) { sectionIndexColor_ = std::move(c); }
    std::shared_ptr<UIColor> sectionIndexBackgroundColor() const { return sectionIndexBackgroundColor_; }
    void setSectionIndexBackgroundColor(std::shared_ptr<UIColor> c) { sectionIndexBackgroundColor_ = std::move(c); }
    std::shared_ptr<UIColor> sectionIndexTrackingBackgroundColor() const { return sectionIndexTrackingBackgroundColor_; }
    void setSectionIndexTrackingBackgroundColor(std::shared_ptr<UIColor> c) { sectionIndexTrackingBackgroundColor_ = std::move(c); }
    // The section index titles the data source gave at the last reload.
    const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }
    // What a tap on an index entry does: the data source's section for it, scrolled to the top.
    void selectSectionIndexTitle(std::size_t index);

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a) { allowsMultipleSelection_ = a; }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);

    // ---- Cells
    using CellFactory = std::function<std::shared_ptr<UITableViewCell>(const std::string& reuseIdentifier)>;
    // A prototype (a storyboard's cell, a nib): a factory that makes the cell.
    void registerCellFactory(const std::string& identifier, CellFactory factory);
    template <class Cell>
    void registerClassForCellReuseIdentifier(const std::string& identifier) {
        registerCellFactory(identifier, [](const std::string& id) {
            return std::make_shared<Cell>(UITableViewCellStyle::Default, id);
        });
    }
    // A nib's first table view cell, made afresh for each new cell of the identifier.
    void registerNib(const std::shared_ptr<UINib>& nib, const std::string& identifier);
    // A pooled cell, else a new one from the identifier's factory; null when neither exists.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The same, sized for the row; throws NSException when the identifier has no factory.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier,
                                                                       const NSIndexPath& indexPath);
    using HeaderFooterFactory = std::function<std::shared_ptr<UITableViewHeaderFooterView>(const std::string&)>;
    void registerHeaderFooterFactory(const std::string& identifier, HeaderFooterFactory factory);
    std::shared_ptr<UITableViewHeaderFooterView> dequeueReusableHeaderFooterViewWithIdentifier(const std::string& identifier);

    // ---- Data
    void reloadData();
    NSInteger numberOfSections();
    NSInteger numberOfRowsInSection(NSInteger section);
    void beginUpdates();
    void endUpdates();
    void insertSections(const std::vector<NSInteger>& sections, UITableViewRowAnimation animation);
    void deleteSections(const std::vector<NSInteger>& sections, UITableViewRowAnimation animation);
    void reloadSections(const std::vector<NSInteger>& sections, UITableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, UITableViewRowAnimation animation);

    // ---- Rows and cells on screen
    // The cell of a visible row, or null.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& indexPath);
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell);
    std::optional<NSIndexPath> indexPathForCell(const std::shared_ptr<UITableViewCell>& cell) { return indexPathForCell(cell.get()); }
    // The row at a point of the table's content.
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point);
    std::vector<NSIndexPath> indexPathsForVisibleRows();
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells();
    std::shared_ptr<UIView> headerViewForSection(NSInteger section);
    std::shared_ptr<UIView> footerViewForSection(NSInteger section);
    CGRect rectForSection(NSInteger section);
    CGRect rectForRowAtIndexPath(const NSIndexPath& indexPath);
    CGRect rectForHeaderInSection(NSInteger section);
    CGRect rectForFooterInSection(NSInteger section);
    void scrollToRowAtIndexPath(const NSIndexPath& indexPath, UITableViewScrollPosition position, bool animated);

    // ---- Selection (in code: no delegate calls)
    std::optional<NSIndexPath> indexPathForSelectedRow() const;
    std::vector<NSIndexPath> indexPathsForSelectedRows() const;
    void selectRowAtIndexPath(const std::optional<NSIndexPath>& indexPath, bool animated,
                              UITableViewScrollPosition position);
    void deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated);

    // ---- What a person does (the touch handling calls these; tests may call them directly)
    // Selects the row as a tap does, with the delegate's calls.
    void userSelectRowAtIndexPath(const NSIndexPath& indexPath);
    // Shows the row's delete confirmation as a swipe does; false when the row cannot be deleted.
    bool showDeleteConfirmationForRowAtIndexPath(const NSIndexPath& indexPath);
    void hideDeleteConfirmation();
    // The row whose delete confirmation shows, if any.
    std::optional<NSIndexPath> indexPathForDeleteConfirmation();
    // Taps the shown delete confirmation: the data source commits the deletion.
    void commitDeleteConfirmation();

    void layoutSubviews() override;
    void didMoveToWindow() override;
    NSInteger itemCountForEmptyDataSet() override;
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void setFrame(CGRect frame) override;
    void setBounds(CGRect bounds) override;

private:
    struct SectionGeometry {
        NSInteger rows = 0;
        CGFloat top = 0;           // the section's top in the content
        CGFloat headerHeight = 0;
        CGFloat footerHeight = 0;
        std::vector<CGFloat> heights;
        std::vector<bool> estimated;
        std::vector<CGFloat> rowTops;  // from the section's top, after the header
        CGFloat height() const;
    };
    struct VisibleHeader {
        std::shared_ptr<UIView> view;
        bool footer;
        NSInteger section;
    };

    void reloadGeometry();
    void rebuildGeometry();
    void recomputeOffsets();
    void updateIfNeeded();
    void layoutVisible();
    void recycle(const NSIndexPath& path, const std::shared_ptr<UITableViewCell>& cell);
    std::shared_ptr<UITableViewCell> makeCell(const NSIndexPath& path);
    CGFloat defaultHeaderHeight(bool footer, NSInteger section, bool hasTitle) const;
    void layoutHeaders(CGRect visible);
    void applyUpdate(const ZDListUpdate& update, bool animated);
    void queue(const std::function<void(ZDListUpdate&)>& change, UITableViewRowAnimation animation);
    void configureSeparator(UITableViewCell& cell);
    void handleSwipe(UIPanGestureRecognizer& swipe);
    bool canSwipeToDelete(const NSIndexPath& path);
    void layoutIndex(CGRect visible);
    std::vector<NSInteger> currentCounts();

    UITableViewStyle style_;
    std::weak_ptr<UITableViewDataSource> dataSource_;
    std::weak_ptr<UITableViewDelegate> tableDelegate_;
    CGFloat rowHeight_ = 44;
    CGFloat estimatedRowHeight_ = 0;
    CGFloat sectionHeaderHeight_ = 22;
    CGFloat sectionFooterHeight_ = 22;
    UITableViewCellSeparatorStyle separatorStyle_ = UITableViewCellSeparatorStyle::SingleLine;
    std::shared_ptr<UIColor> separatorColor_;
    UIEdgeInsets separatorInset_{0, 15, 0, 0};
    std::shared_ptr<UIView> tableHeaderView_, tableFooterView_, backgroundView_;
    std::shared_ptr<UIColor> sectionIndexColor_, sectionIndexBackgroundColor_, sectionIndexTrackingBackgroundColor_;
    std::vector<std::string> indexTitles_;
    std::shared_ptr<UIView> indexView_;
    CGFloat indexWidth_ = 0;  // as wide as the widest index title; the cells keep clear of it
    bool allowsSelection_ = true, allowsMultipleSelection_ = false, editing_ = false;

    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
    std::map<std::string, HeaderFooterFactory> headerFactories_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewHeaderFooterView>>> headerPool_;

    bool needsReload_ = true;
    bool needsGeometry_ = true;
    bool inLayout_ = false;
    std::vector<SectionGeometry> sections_;
    CGFloat headerTop_ = 0;
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> visible_;
    std::vector<VisibleHeader> headers_;
    std::set<NSIndexPath> selected_;
    std::set<NSIndexPath> automaticRows_;  // rows sized by their cells, not yet measured
    // The heights the rows had before a batch update (measured, or estimated), by their new places: what an
    // estimated table's next geometry takes for them until they are measured again.
    std::map<NSIndexPath, CGFloat> heightsBeforeUpdate_;

    int updateDepth_ = 0;
    ZDListUpdate pending_;
    bool pendingAnimated_ = false;

    std::shared_ptr<UIPanGestureRecognizer> swipe_;
    std::optional<NSIndexPath> swipeRow_;
    std::weak_ptr<UITableViewCell> confirmationCell_;
    std::optional<NSIndexPath> touchRow_;
    CGPoint touchStart_;
};
