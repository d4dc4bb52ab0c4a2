/*
 * Keeps the host's items, groups those that pass the search into sections, and serves these to a
 * table as its data source and delegate. A change to the items or the search text goes through
 * reloadData, which rebuilds the sections and their key order together; index paths are then
 * resolved against that pair. A tap changes only the list of selected items and redraws the
 * affected rows, so the section layout stays as it was. Handlers, search bar and cell names should
 * be set before the view loads, because the wiring is done once at that moment.
 */
#pragma once
// ItemsPickerViewController: a screen on which the user chooses among items of one type (they need only
// ==). Single choice (a tap replaces the selection), multiple choice (a tap toggles the item) or momentary
// choice (every tap reports at once); an optional search bar filters through the host's match test, and an
// optional key groups the items into titled sections. The outcome goes to doneBlock; the picker never closes
// itself. Host callbacks that need the picker hold it weakly. Main thread only.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSIndexPath.h"
#include "uikit/UIBarButtonItem.h"
#include "graphics/UIColor.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UINib.h"
#include "uikit/UISearchBar.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

// Items are held by value: the full list, the sections and the selection each have their own
// copies, and == is what ties them together. An item type whose == compares an identifier
// therefore lets a selected copy match the listed one even when they are different objects.
template <class T>
class ItemsPickerViewController : public UIViewController,
                                  public UITableViewDataSource,
                                  public UITableViewDelegate,
                                  public UISearchBarDelegate {
public:
    using SectionKeyHandler = std::function<std::string(const T& item)>;
    using ItemDisplayHandler = std::function<std::shared_ptr<UITableViewCell>(const T& item, const NSIndexPath& indexPath)>;
    using ItemSearchHandler = std::function<bool(const T& item, const std::string& searchText)>;
    using DoneBlock = std::function<void(bool canceled, const std::vector<T>& selectedItems)>;

    // The picker builds its own table; coderBased is the form an archived interface makes, which works
    // with the table and search bar the archive connects.
    explicit ItemsPickerViewController(bool coderBased = false) : coderBased_(coderBased) {}

    const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
    // For a picker that is not coderBased, viewDidLoad replaces whatever table was set here with
    // its own.
    void setTableView(std::shared_ptr<UITableView> tableView) { tableView_ = std::move(tableView); }
    const std::shared_ptr<UISearchBar>& searchBar() const { return searchBar_; }
    void setSearchBar(std::shared_ptr<UISearchBar> searchBar) { searchBar_ = std::move(searchBar); }

    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    // Read at each tap, so a change takes effect from the next tap; a selection already made is
    // left as it is.
    void setAllowsMultipleSelection(bool v) { allowsMultipleSelection_ = v; }
    bool momentarySelection() const { return momentarySelection_; }
    // Affects only whether a tap also calls doneBlock. It can be combined with multiple choice,
    // where each tap then reports the whole selection after the toggle.
    void setMomentarySelection(bool v) { momentarySelection_ = v; }

    const SectionKeyHandler& sectionKeyHandler() const { return sectionKeyHandler_; }
    // Setting the handler does not regroup items already assigned; that happens at the next
    // reloadData. It must give equal items the same key each time, because indexPathForItem
    // computes the key again to find the section.
    void setSectionKeyHandler(SectionKeyHandler h) { sectionKeyHandler_ = std::move(h); }
    const ItemDisplayHandler& itemDisplayHandler() const { return itemDisplayHandler_; }
    // Runs for each row the table asks for, and has to return the finished cell, including any
    // mark that shows the item as selected, since the picker adds none.
    void setItemDisplayHandler(ItemDisplayHandler h) { itemDisplayHandler_ = std::move(h); }
    const ItemSearchHandler& itemSearchHandler() const { return itemSearchHandler_; }
    // The handler must be in place before the view loads for the picker to make a search bar of
    // its own. It is not asked while the search text is empty.
    void setItemSearchHandler(ItemSearchHandler h) { itemSearchHandler_ = std::move(h); }
    const std::function<void()>& viewLoadedHandler() const { return viewLoadedHandler_; }
    void setViewLoadedHandler(std::function<void()> h) { viewLoadedHandler_ = std::move(h); }
    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock b) { doneBlock_ = std::move(b); }

    const std::vector<std::string>& registeredCellNames() const { return registeredCellNames_; }
    // Each name serves both as the nib's name and as the reuse identifier, and is registered when
    // the view loads; names set later are not registered.
    void setRegisteredCellNames(std::vector<std::string> names) { registeredCellNames_ = std::move(names); }

    // Every assignment rebuilds the sections.
    const std::vector<T>& items() const { return items_; }
    // Before the view has loaded this only prepares the sections; the table reads them once it
    // exists. The selection is not touched, so it may hold items that are no longer listed.
    void setItems(std::vector<T> items) {
        items_ = std::move(items);
        reloadData();
    }
    const std::vector<T>& selectedItems() const { return selectedItems_; }
    // The list is taken as given, without removing duplicates or checking it against the items,
    // and doneBlock is not called.
    void setSelectedItems(std::vector<T> items) {
        selectedItems_ = std::move(items);
        reloadData();
    }

    // The passing items of each section key, and the keys in the order they first occur.
    const std::map<std::string, std::vector<T>>& sections() const { return sections_; }
    // Kept apart from the map because a std::map orders its keys by value, while the table shows
    // sections in order of first occurrence. The position in this list is the section number.
    const std::vector<std::string>& sectionKeys() const { return sectionKeys_; }

    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        // The shared pointer is what the table, search bar and bar buttons are given, so the
        // picker must be owned by a shared_ptr; otherwise this is null and none of them is
        // connected to it.
        auto self = std::dynamic_pointer_cast<ItemsPickerViewController>(weak_from_this().lock());
        if (!coderBased_) {
            view()->setBackgroundColor(UIColor::whiteColor());
            tableView_ = std::make_shared<UITableView>(view()->bounds(), UITableViewStyle::Grouped);
            tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            // Each row as tall as its cell needs: a long name shows whole over several lines.
            tableView_->setRowHeight(UITableViewAutomaticDimension);
            // With automatic row heights the table needs an estimate to size its content before
            // the real cells have been laid out.
            tableView_->setEstimatedRowHeight(44);
            view()->addSubview(tableView_);
        }
        // A search bar supplied beforehand is used where the host put it; only one made here is
        // placed in the table's header.
        if (searchBar_) {
            searchBar_->setDelegate(self);
        } else if (tableView_ && itemSearchHandler_) {
            searchBar_ = std::make_shared<UISearchBar>(CGRectMake(0, 0, tableView_->bounds().size.width, 44));
            searchBar_->setSearchBarStyle(UISearchBarStyle::Minimal);
            searchBar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            searchBar_->setDelegate(self);
            tableView_->setTableHeaderView(searchBar_);
        }
        if (tableView_) {
            tableView_->setDataSource(self);
            tableView_->setDelegate(self);
        }
        // The bar buttons are optional and come from the host: the left one is taken as cancel and
        // the right one as done, so they must be on the navigation item before the view loads.
        auto item = navigationItem();
        if (auto left = item->leftBarButtonItem()) left->setTarget(self, &ItemsPickerViewController::cancelButtonTouch);
        if (auto right = item->rightBarButtonItem()) right->setTarget(self, &ItemsPickerViewController::doneButtonTouch);
        for (const auto& name : registeredCellNames_) {
            if (tableView_) tableView_->registerNib(UINib::nibWithNibName(name), name);
        }
        // Runs last, so the host finds the table, search bar, buttons and cell registrations
        // already in place.
        if (viewLoadedHandler_) viewLoadedHandler_();
    }

    // Reports an empty list along with the cancellation; the selection held by the picker itself
    // is not reset.
    void cancelButtonTouch() {
        if (doneBlock_) doneBlock_(true, {});
    }
    // The block gets a reference to the picker's own list, not a copy, so it should copy what it
    // wants to keep.
    void doneButtonTouch() {
        if (doneBlock_) doneBlock_(false, selectedItems_);
    }

    // Builds the sections in locals and swaps them in at the end, so handlers called in the loop
    // still see the previous, consistent state. Items keep their relative order: with the first
    // letter as key, "bear", "ant", "bee" give the keys b, a and the sections b = bear, bee and a
    // = ant. If nothing passes the search, there are no sections at all.
    void reloadData() {
        std::map<std::string, std::vector<T>> sections;
        std::vector<std::string> keys;
        const std::string searchText = searchBar_ ? searchBar_->text() : std::string();
        for (const auto& item : items_) {
            if (itemSearchHandler_ && !searchText.empty() && !itemSearchHandler_(item, searchText)) continue;
            std::string key = sectionKeyFor(item);
            auto it = sections.find(key);
            if (it != sections.end()) {
                it->second.push_back(item);
            } else {
                // The map copies the key here, which is why the same string can be moved into the
                // list of keys on the next line; swapping the two would insert an emptied key.
                sections.emplace(key, std::vector<T>{item});
                keys.push_back(std::move(key));
            }
        }
        sections_ = std::move(sections);
        sectionKeys_ = std::move(keys);
        if (isViewLoaded() && tableView_) tableView_->reloadData();
    }

    // Where the item is shown now; none when it is hidden by the search or not among the items.
    std::optional<NSIndexPath> indexPathForItem(const T& item) const {
        // Looks up the section by key first and then the row by ==, giving the first match. With
        // the keys b, a and the section a = ant, "ant" is found at section 1, row 0.
        const std::string key = sectionKeyFor(item);
        auto k = std::find(sectionKeys_.begin(), sectionKeys_.end(), key);
        if (k == sectionKeys_.end()) return std::nullopt;
        // at() cannot miss here, because reloadData adds a key to the map and to the list of keys
        // together.
        const auto& list = sections_.at(key);
        auto row = std::find(list.begin(), list.end(), item);
        if (row == list.end()) return std::nullopt;
        return NSIndexPath::indexPathForRow(static_cast<NSInteger>(row - list.begin()),
                                            static_cast<NSInteger>(k - sectionKeys_.begin()));
    }

    // An item already selected is ignored, so the list gains no duplicate through this path. The
    // item need not be listed or visible: it is still selected, and only the redraw is skipped.
    void addSelectedItem(const T& item) {
        if (std::find(selectedItems_.begin(), selectedItems_.end(), item) != selectedItems_.end()) return;
        selectedItems_.push_back(item);
        reloadRowOf(item);
    }
    void removeSelectedItem(const T& item) {
        auto it = std::find(selectedItems_.begin(), selectedItems_.end(), item);
        if (it == selectedItems_.end()) return;
        selectedItems_.erase(it);
        reloadRowOf(item);
    }

    // ---- Search bar
    void searchBarTextDidChange(UISearchBar&, const std::string&) override { reloadData(); }

    // ---- Table
    NSInteger numberOfSectionsInTableView(UITableView&) override { return static_cast<NSInteger>(sectionKeys_.size()); }
    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger section) override {
        // The lookup returns null for a section out of range, which is answered as zero rows.
        const auto* list = sectionList(section);
        return list ? static_cast<NSInteger>(list->size()) : 0;
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, NSInteger section) override {
        // Without a key handler the items sit in one section under an internal key, which must not
        // appear as a title.
        if (!sectionKeyHandler_ || section < 0 || section >= static_cast<NSInteger>(sectionKeys_.size())) return std::nullopt;
        return sectionKeys_[static_cast<std::size_t>(section)];
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&, const NSIndexPath& indexPath) override {
        const T* item = itemAt(indexPath);
        // The table requires a cell for every row it asks about, so a stale index path or an unset
        // display handler gets a blank one instead of null.
        if (!item || !itemDisplayHandler_) return std::make_shared<UITableViewCell>();
        return itemDisplayHandler_(*item, indexPath);
    }
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override {
        const T* found = itemAt(indexPath);
        if (!found) return;
        const T item = *found;  // the sections may be rebuilt by what follows
        // Groups the row reloads, so that in single choice the old and the new row update
        // together. The number of rows does not change in between, as the table demands of such a
        // group.
        tableView.beginUpdates();
        if (allowsMultipleSelection_) {
            auto it = std::find(selectedItems_.begin(), selectedItems_.end(), item);
            if (it != selectedItems_.end()) {
                selectedItems_.erase(it);
            } else {
                selectedItems_.push_back(item);
            }
            reloadRowOf(item);
        } else {
            // Iterates over a copy, since removeSelectedItem erases from the list being walked.
            // Tapping the selected item again removes and re-adds it, so single choice cannot be
            // tapped back to nothing.
            const auto before = selectedItems_;
            for (const auto& entry : before) removeSelectedItem(entry);
            addSelectedItem(item);
        }
        tableView.endUpdates();
        // Selecting at once and then deselecting with animation lets the highlight fade out. The
        // lasting mark of a chosen item comes from its cell, not from the table's own selection.
        tableView.selectRowAtIndexPath(indexPath, false, UITableViewScrollPosition::None);
        tableView.deselectRowAtIndexPath(indexPath, true);
        // Comes after the table work is complete, because the block may take the picker off the
        // screen.
        if (momentarySelection_ && doneBlock_) doneBlock_(false, selectedItems_);
    }

private:
    std::string sectionKeyFor(const T& item) const { return sectionKeyHandler_ ? sectionKeyHandler_(item) : sectionEmptyKey_; }
    const std::vector<T>* sectionList(NSInteger section) const {
        if (section < 0 || section >= static_cast<NSInteger>(sectionKeys_.size())) return nullptr;
        auto it = sections_.find(sectionKeys_[static_cast<std::size_t>(section)]);
        return it == sections_.end() ? nullptr : &it->second;
    }
    // The pointer leads into sections_ and is valid only until the next reloadData; copy the item
    // before calling anything that may rebuild the sections.
    const T* itemAt(const NSIndexPath& indexPath) const {
        const auto* list = sectionList(indexPath.section);
        if (!list || indexPath.row < 0 || indexPath.row >= static_cast<NSInteger>(list->size())) return nullptr;
        return &(*list)[static_cast<std::size_t>(indexPath.row)];
    }
    void reloadRowOf(const T& item) {
        if (!tableView_ || !isViewLoaded()) return;
        // The item must be selected or unselected in the list before this call, because the
        // reloaded cell is built from the current selection. An item hidden by the search has no
        // path and nothing is redrawn.
        if (auto path = indexPathForItem(item)) tableView_->reloadRowsAtIndexPaths({*path}, UITableViewRowAnimation::Automatic);
    }

    std::shared_ptr<UITableView> tableView_;
    std::shared_ptr<UISearchBar> searchBar_;
    bool allowsMultipleSelection_ = false;
    bool momentarySelection_ = false;
    SectionKeyHandler sectionKeyHandler_;
    std::vector<T> items_;
    std::vector<T> selectedItems_;
    ItemDisplayHandler itemDisplayHandler_;
    ItemSearchHandler itemSearchHandler_;
    std::function<void()> viewLoadedHandler_;
    std::vector<std::string> registeredCellNames_;
    DoneBlock doneBlock_;
    bool coderBased_ = false;
    // Groups everything into one section when there is no key handler.
    std::string sectionEmptyKey_ = "*";
    std::map<std::string, std::vector<T>> sections_;
    std::vector<std::string> sectionKeys_;
};
