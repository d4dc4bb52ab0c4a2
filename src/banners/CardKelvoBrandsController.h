#pragma once
// CardKelvoBrandsController: the second step of adding a partner-bank card. It lists the partner bank's card
// products the user does not hold yet; tapping one creates that card at once (no card form), saves and
// announces it, and asks whether to add another card. Reached from the add-card flow's brand list.
#include <memory>
#include <vector>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class ZDBrand;
class ZDCard;

class CardKelvoBrandsController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    CardKelvoBrandsController() = default;
    static std::shared_ptr<CardKelvoBrandsController> instantiateScene();

    const std::vector<std::shared_ptr<ZDBrand>>& allBrands() const { return allBrands_; }
    std::shared_ptr<UITableView> tableView() const { return tableView_.lock(); }

    void viewDidLoad() override;
    // The partner card products without a live card, by their order.
    void reloadData();

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;

    // The card a tap creates (inserted in the context, not saved).
    static std::shared_ptr<ZDCard> insertCard(const std::shared_ptr<ZDBrand>& brand);

private:
    std::vector<std::shared_ptr<ZDBrand>> allBrands_;
    std::weak_ptr<UITableView> tableView_;
};
