#pragma once
// UITableViewController: a screen whose whole view is a table, with the controller as the table's data source
// and delegate. Its rows are cleared of their selection each time the screen is about to appear (unless told
// otherwise). The defaults answer no rows; subclasses answer the table's questions.
#include <memory>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    explicit UITableViewController(UITableViewStyle style = UITableViewStyle::Plain);
    ~UITableViewController() override;

    UITableViewStyle style() const { return style_; }
    // The view, made when first asked for.
    std::shared_ptr<UITableView> tableView();
    void setTableView(std::shared_ptr<UITableView> tableView);
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger) override { return 0; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&, const NSIndexPath&) override {
        return nullptr;
    }

private:
    UITableViewStyle style_;
    bool clearsSelection_ = true;
};
