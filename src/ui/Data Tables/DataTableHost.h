#pragma once
// DataTableHost: what every table screen built on a description shares. It owns a DataReceiver from its
// construction, exposes the receiver's description as `sections`, and as the table's data source and
// delegate hands each of the sixteen table callbacks to the receiver with the same arguments, returning
// the receiver's answer unchanged. DataViewController derives from its controller base and from this and
// sets itself as its table's data source and delegate; DataTableViewController, whose platform base already
// is both, forwards in the same way itself. A screen overrides a callback where it needs another answer
// (asking the base for the rest). Assigning `sections` does not reload the table: the screen reloads right
// after.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Data Tables/DataReceiver.h"
#include "uikit/UITableView.h"

class DataTableHost : public UITableViewDataSource, public UITableViewDelegate {
public:
    DataTableHost();
    ~DataTableHost() override;

    const std::shared_ptr<DataReceiver>& receiver() const { return receiver_; }
    // A host always has a receiver: null is ignored.
    void setReceiver(std::shared_ptr<DataReceiver> receiver) {
        if (receiver) receiver_ = std::move(receiver);
    }
    const std::vector<std::shared_ptr<DataSection>>& sections() const { return receiver_->sections(); }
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

private:
    std::shared_ptr<DataReceiver> receiver_;
};
