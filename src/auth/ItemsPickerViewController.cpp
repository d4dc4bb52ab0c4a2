/*
 * Lists items in a table and reports the choice through doneBlock_. With momentary selection a tap
 * reports at once; otherwise taps switch items on and off in selectedItems_. The Cancel button
 * reports a cancelled result with an empty list and leaves selectedItems_ as it is.
 */
#include "auth/ItemsPickerViewController.h"

#include <algorithm>

#include "settings/String+Localized.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UIView.h"

ItemsPickerViewController::ItemsPickerViewController() {
    setViewLoader([](UIViewController& controller) {
        auto& picker = static_cast<ItemsPickerViewController&>(controller);
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
        picker.tableView_ = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
        picker.tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(picker.tableView_);
        picker.setView(view);
    });
}

void ItemsPickerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The names are read only here, so they must be set before the view loads. The factory makes
    // empty labels, found by tags 101 and 102.
    for (const auto& name : registeredCellNames_) {
        tableView_->registerCellFactory(name, [](const std::string& identifier) {
            auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
            auto title = std::make_shared<UILabel>(CGRectMake(16, 0, 260, 44));
            title->setTag(101);
            auto detail = std::make_shared<UILabel>(CGRectMake(276, 0, 60, 44));
            detail->setTag(102);
            cell->contentView()->addSubview(title);
            cell->contentView()->addSubview(detail);
            return cell;
        });
    }
    auto self = sharedAs<ItemsPickerViewController>();
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    tableView_->reloadData();
    // A left button set before the view loads is kept, and then this Cancel is not added.
    if (!navigationItem()->leftBarButtonItem()) {
        auto cancel = std::make_shared<UIBarButtonItem>(localized("Cancel"), UIBarButtonItemStyle::Plain);
        // The picker owns the navigation item, which owns the button and its handler; a strong
        // capture would close that circle and keep the picker alive.
        std::weak_ptr<ItemsPickerViewController> weak = self;
        cancel->setHandler([weak](UIBarButtonItem&) {
            if (auto picker = weak.lock(); picker && picker->doneBlock_) picker->doneBlock_(true, {});
        });
        navigationItem()->setLeftBarButtonItem(cancel);
    }
}

NSInteger ItemsPickerViewController::tableViewNumberOfRowsInSection(UITableView& /*tableView*/, NSInteger /*section*/) {
    return static_cast<NSInteger>(items_.size());
}

std::shared_ptr<UITableViewCell> ItemsPickerViewController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                           const NSIndexPath& indexPath) {
    const auto& item = items_.at(static_cast<std::size_t>(indexPath.row));
    // The display handler supplies the whole cell. Without one the row is a cell of the first
    // registered name, with no item text filled in.
    if (itemDisplayHandler_) return itemDisplayHandler_(item, indexPath);
    return tableView.dequeueReusableCellWithIdentifier(registeredCellNames_.empty() ? "" : registeredCellNames_.front(),
                                                       indexPath);
}

void ItemsPickerViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    // The sign is tested before the cast, which would turn a negative row into a huge index. With
    // three items, row 3 is ignored.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= items_.size()) return;
    const auto& item = items_[static_cast<std::size_t>(indexPath.row)];
    if (momentarySelection_) {
        selectedItems_ = {item};
        if (doneBlock_) doneBlock_(false, selectedItems_);
        return;
    }
    // Tapping A, B and then A again leaves only B; the selection keeps the order of the taps.
    auto it = std::find(selectedItems_.begin(), selectedItems_.end(), item);
    if (it == selectedItems_.end()) selectedItems_.push_back(item);
    else selectedItems_.erase(it);
    // The reload has the cells made again, so a display handler can show the changed selection.
    tableView.reloadData();
}
