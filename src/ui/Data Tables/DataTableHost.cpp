/*
 * Answers the table by passing each callback straight to receiver_, so this class keeps no table
 * state of its own and each answer reflects the receiver and sections set at that moment. The
 * receiver pointer is used unchecked, which holds because the constructor fills it and the setter
 * refuses null. Section and row positions are also passed on unchecked.
 */
#include "ui/Data Tables/DataTableHost.h"

DataTableHost::DataTableHost() : receiver_(std::make_shared<DataReceiver>()) {}
DataTableHost::~DataTableHost() = default;

// Counts, cells and heights are asked for in separate calls. Sections swapped between them without
// a reload can leave the table asking about positions the new list lacks.
NSInteger DataTableHost::numberOfSectionsInTableView(UITableView& tableView) {
    return receiver_->numberOfSectionsInTableView(tableView);
}

NSInteger DataTableHost::tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewNumberOfRowsInSection(tableView, section);
}

std::shared_ptr<UITableViewCell> DataTableHost::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                               const NSIndexPath& indexPath) {
    return receiver_->tableViewCellForRowAtIndexPath(tableView, indexPath);
}

// Title and view are separate questions: overriding one leaves the other answered by the receiver.
std::optional<std::string> DataTableHost::tableViewTitleForHeaderInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewTitleForHeaderInSection(tableView, section);
}

std::shared_ptr<UIView> DataTableHost::tableViewViewForHeaderInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewViewForHeaderInSection(tableView, section);
}

std::optional<std::string> DataTableHost::tableViewTitleForFooterInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewTitleForFooterInSection(tableView, section);
}

std::shared_ptr<UIView> DataTableHost::tableViewViewForFooterInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewViewForFooterInSection(tableView, section);
}

CGFloat DataTableHost::tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewHeightForHeaderInSection(tableView, section);
}

CGFloat DataTableHost::tableViewHeightForFooterInSection(UITableView& tableView, NSInteger section) {
    return receiver_->tableViewHeightForFooterInSection(tableView, section);
}

// A row's selection closure is reached through this call, so an override that does not call it
// silences the closure for that tap.
void DataTableHost::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    receiver_->tableViewDidSelectRowAtIndexPath(tableView, indexPath);
}

CGFloat DataTableHost::tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewHeightForRowAtIndexPath(tableView, indexPath);
}

CGFloat DataTableHost::tableViewEstimatedHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewEstimatedHeightForRowAtIndexPath(tableView, indexPath);
}

UITableViewCellEditingStyle DataTableHost::tableViewEditingStyleForRowAtIndexPath(UITableView& tableView,
                                                                                const NSIndexPath& indexPath) {
    return receiver_->tableViewEditingStyleForRowAtIndexPath(tableView, indexPath);
}

// Asked separately from the editing style, so an override of either one has to agree with the
// other.
bool DataTableHost::tableViewCanEditRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewCanEditRowAtIndexPath(tableView, indexPath);
}

// The style comes before the path here, while a row's EditingHandler takes the path first.
void DataTableHost::tableViewCommitEditingStyle(UITableView& tableView, UITableViewCellEditingStyle editingStyle,
                                                const NSIndexPath& indexPath) {
    receiver_->tableViewCommitEditingStyle(tableView, editingStyle, indexPath);
}

// An empty optional means no title was set, which differs from an empty string.
std::optional<std::string> DataTableHost::tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(
    UITableView& tableView, const NSIndexPath& indexPath) {
    return receiver_->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(tableView, indexPath);
}
