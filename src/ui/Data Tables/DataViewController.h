#pragma once
// DataViewController: the base of table screens whose table sits among other views (a search bar, a
// banner, a hint). The table is an outlet, connected by the scene that builds the view; when the view has
// loaded, the screen becomes the table's data source and delegate and hands each table question to its
// DataReceiver (see DataTableHost). A subclass builds its sections, assigns them to `sections` and reloads
// the table right after. Every such screen is portrait only.
#include <memory>

#include "ui/Data Tables/DataTableHost.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class DataViewController : public UIViewController, public DataTableHost {
public:
    DataViewController();
    ~DataViewController() override;

    // The outlet: empty until the scene connects it.
    const std::shared_ptr<UITableView>& tableView() const { return tableView_; }
    virtual void setTableView(std::shared_ptr<UITableView> tableView) { tableView_ = std::move(tableView); }

    // Connects the outlet table to the screen. A screen whose outlet is still empty logs the fault and
    // leaves it so.
    void viewDidLoad() override;

    bool shouldAutorotate() const override { return true; }
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override {
        return UIInterfaceOrientationMaskPortrait;
    }

private:
    std::shared_ptr<UITableView> tableView_;
};
