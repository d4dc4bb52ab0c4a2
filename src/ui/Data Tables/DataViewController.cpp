/*
 * Joins the loaded table to the screen that answers its questions.
 */
#include "ui/Data Tables/DataViewController.h"

#include "foundation/Log.h"

DataViewController::DataViewController() = default;
DataViewController::~DataViewController() = default;

void DataViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (!tableView_) {
        ZDLogError("{}: the table outlet is not connected", description());
        return;
    }
    // The table needs a shared pointer to the screen; self is null unless a shared_ptr already
    // owns it.
    auto self = std::dynamic_pointer_cast<DataViewController>(weak_from_this().lock());
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
}
