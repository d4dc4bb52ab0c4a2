#pragma once
// DataTableViewController: the base of table screens whose whole view is the table. The platform's table
// screen connects the table to the screen by itself; the screen hands each of the sixteen table questions
// to its DataReceiver with the same arguments and returns the answer unchanged. A subclass builds its
// sections, assigns them to `sections` and reloads the table right after; it overrides a callback where it
// needs another answer and asks this class for the others. Portrait only.
//
// It does not derive from DataTableHost: the platform's table screen already is the table's data source and
// delegate, and a second copy of those bases would make the screen ambiguous as either.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Data Tables/DataReceiver.h"
#include "uikit/UITableViewController.h"

class DataTableViewController : public UITableViewController {
public:
    explicit DataTableViewController(UITableViewStyle style = UITableViewStyle::Plain);
    ~DataTableViewController() override;

    const std::shared_ptr<DataReceiver>& receiver() const { return receiver_; }
    // A screen always has a receiver: null is ignored.
    void setReceiver(std::shared_ptr<DataReceiver> receiver) {
        if (receiver) receiver_ = std::move(receiver);
    }
    const std::vector<std::shared_ptr<DataSection>>& sections() const { return receiver_->sections(); }
    // Replaces the description; the table is not reloaded.
    void setSections(std::vector<std::shared_ptr<DataSection>> sections) { receiver_->setSections(std::move(sections)); }

    NSInteger numberOfSectionsInTableView(UITableView& tableView) override;
    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView& tableView, NSInteger section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UIView> tableViewViewForFooterInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForFooterInSection(UITableView& tableView, NSInteger section) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    CGFloat tableViewEstimatedHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(UITableView& tableView,
                                                                     const NSIndexPath& indexPath) override;
    bool tableViewCanEditRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    void tableViewCommitEditingStyle(UITableView& tableView, UITableViewCellEditingStyle editingStyle,
                                     const NSIndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(
        UITableView& tableView, const NSIndexPath& indexPath) override;

    bool shouldAutorotate() const override { return true; }
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override {
        return UIInterfaceOrientationMaskPortrait;
    }

private:
    std::shared_ptr<DataReceiver> receiver_;
};
