/*
 * Makes a table the controller's view and connects the two. loadView builds a screen-sized table
 * and passes it to setTableView, while tableView casts the base class's view back.
 */
#include "uikit/UITableViewController.h"

#include "uikit/UIScreen.h"

UITableViewController::UITableViewController(UITableViewStyle style) : style_(style) {}
UITableViewController::~UITableViewController() = default;

std::shared_ptr<UITableView> UITableViewController::tableView() { return std::dynamic_pointer_cast<UITableView>(view()); }

void UITableViewController::setTableView(std::shared_ptr<UITableView> tableView) {
    if (!tableView) return;
    // Needs the controller to be owned by a shared_ptr already; otherwise the lock yields null and
    // the table gets no data source.
    auto self = std::dynamic_pointer_cast<UITableViewController>(weak_from_this().lock());
    tableView->setDataSource(self);
    tableView->setDelegate(self);
    setView(std::move(tableView));
}

void UITableViewController::loadView() {
    setTableView(std::make_shared<UITableView>(UIScreen::mainScreen()->bounds(), style_));
}

void UITableViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Checked before tableView, which would ask for the view.
    if (!clearsSelection_ || !isViewLoaded()) return;
    auto table = tableView();
    if (!table) return;
    for (const auto& path : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPath(path, animated);
}
