#pragma once
// A generic picker over items that compare by identity: one section of rows made by itemDisplayHandler, the
// chosen items in selectedItems. With momentarySelection a tap chooses the tapped item and reports at once;
// the left bar button reports a cancel with no items.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class ItemsPickerViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    using Items = std::vector<std::shared_ptr<NSObject>>;
    using DisplayHandler =
        std::function<std::shared_ptr<UITableViewCell>(const std::shared_ptr<NSObject>& item, const NSIndexPath& indexPath)>;
    using DoneBlock = std::function<void(bool canceled, const Items& selectedItems)>;

    ItemsPickerViewController();

    const Items& items() const { return items_; }
    void setItems(Items items) { items_ = std::move(items); }
    const Items& selectedItems() const { return selectedItems_; }
    void setSelectedItems(Items items) { selectedItems_ = std::move(items); }
    bool momentarySelection() const { return momentarySelection_; }
    void setMomentarySelection(bool momentary) { momentarySelection_ = momentary; }
    // Cell layouts registered under these names when the view loads: a cell with two labels, tags 101 and 102.
    void setRegisteredCellNames(std::vector<std::string> names) { registeredCellNames_ = std::move(names); }
    void setItemDisplayHandler(DisplayHandler handler) { itemDisplayHandler_ = std::move(handler); }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    const std::shared_ptr<UITableView>& tableView() const { return tableView_; }

    void viewDidLoad() override;

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;

private:
    Items items_;
    Items selectedItems_;
    bool momentarySelection_ = false;
    std::vector<std::string> registeredCellNames_;
    DisplayHandler itemDisplayHandler_;
    DoneBlock doneBlock_;
    std::shared_ptr<UITableView> tableView_;
};
