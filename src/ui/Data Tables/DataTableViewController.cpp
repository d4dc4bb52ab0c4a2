/*
 * Connects the platform's table screen to a description: a table question arrives as a virtual
 * call, goes to receiver_ and comes back as the receiver's answer. The screen caches nothing, so
 * replacing the receiver or its sections changes the very next answer, even before the table is
 * reloaded. The platform base's own versions of these callbacks are not called.
 */
#include "ui/Data Tables/DataTableViewController.h"

// The base is built first, while receiver_ does not exist yet. A virtual table callback made
// during that step would reach the base's version, not the forwarders below.
DataTableViewController::DataTableViewController(UITableViewStyle style)
    : UITableViewController(style), receiver_(std::make_shared<DataReceiver>()) {}
// Releases only this screen's share of the receiver; one also held elsewhere through receiver()
// lives on.
DataTableViewController::~DataTableViewController() = default;

NSInteger DataTableViewController::numberOfSectionsInTableView(UITableView& tableView) {
    return receiver_->numberOfSectionsInTableView(tableView);
}

// This count has to match what the cell and height answers cover. A subclass that adds a row of
// its own here must also handle that row's path in the other row callbacks, since the receiver
// does not know it.
NSInteger DataTableViewController::tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewNumberOfRowsInSection(tableView, section);
}

std::shared_ptr<UITableViewCell> DataTableViewController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                         const NSIndexPath& indexPath) {
    return receiver_->tableViewCellForRowAtIndexPath(tableView, indexPath);
}

std::optional<std::string> DataTableViewController::tableViewTitleForHeaderInSection(UITableView& tableView,
                                                                                     NSInteger section) {
    return receiver_->tableViewTitleForHeaderInSection(tableView, section);
}

// The view is handed over as a shared pointer, and a null one is passed on as null.
std::shared_ptr<UIView> DataTableViewController::tableViewViewForHeaderInSection(UITableView& tableView,
                                                                                 NSInteger section) {
    return receiver_->tableViewViewForHeaderInSection(tableView, section);
}

std::optional<std::string> DataTableViewController::tableViewTitleForFooterInSection(UITableView& tableView,
                                                                                     NSInteger section) {
    return receiver_->tableViewTitleForFooterInSection(tableView, section);
}

std::shared_ptr<UIView> DataTableViewController::tableViewViewForFooterInSection(UITableView& tableView,
                                                                                 NSInteger section) {
    return receiver_->tableViewViewForFooterInSection(tableView, section);
}

// Asked apart from the header's view, so a subclass that supplies a different header view may need
// to override this too.
CGFloat DataTableViewController::tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewHeightForHeaderInSection(tableView, section);
}

CGFloat DataTableViewController::tableViewHeightForFooterInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewHeightForFooterInSection(tableView, section);
}

void DataTableViewController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    receiver_->tableViewDidSelectRowAtIndexPath(tableView, indexPath);
}

CGFloat DataTableViewController::tableViewHeightForRowAtIndexPath(UITableView& tableView,
                                                                  const NSIndexPath& indexPath) {
    return receiver_->tableViewHeightForRowAtIndexPath(tableView, indexPath);
}

// A separate question from the real height above: overriding that one alone leaves the estimate
// coming from the receiver.
CGFloat DataTableViewController::tableViewEstimatedHeightForRowAtIndexPath(UITableView& tableView,
                                                                           const NSIndexPath& indexPath) {
    return receiver_->tableViewEstimatedHeightForRowAtIndexPath(tableView, indexPath);
}

UITableViewCellEditingStyle DataTableViewController::tableViewEditingStyleForRowAtIndexPath(
    UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewEditingStyleForRowAtIndexPath(tableView, indexPath);
}

bool DataTableViewController::tableViewCanEditRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewCanEditRowAtIndexPath(tableView, indexPath);
}

// Passes the edit on and does nothing else here: sections are not changed and the table is not
// reloaded by this method.
void DataTableViewController::tableViewCommitEditingStyle(UITableView& tableView,
                                                          UITableViewCellEditingStyle editingStyle,
                                                          const NSIndexPath& indexPath) {
    receiver_->tableViewCommitEditingStyle(tableView, editingStyle, indexPath);
}

std::optional<std::string> DataTableViewController::tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(
    UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(tableView, indexPath);
}
