#pragma once
// OfferCardPickerController: the chooser of the card a card offer is opened for. One row per card (its
// rendered cover, name and comment); a tap hands the card to onFinish and leaves the picker on screen for
// the presenter to move on from. The bar's back button leaves without calling onFinish.
#include <functional>
#include <memory>
#include <vector>

#include "uikit/UILabel.h"
#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class ZDCard;

inline constexpr std::string_view OfferCardPickerCellReuseIdentifier = "Item";

class OfferCardPickerController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    static constexpr CGFloat kRowHeight = 76;
    static constexpr NSInteger kImageTag = 101;
    static constexpr NSInteger kNameTag = 103;
    static constexpr NSInteger kCommentTag = 105;

    using FinishBlock = std::function<void(const std::shared_ptr<ZDCard>& card, bool canceled)>;
    FinishBlock onFinish;
    std::vector<std::shared_ptr<ZDCard>> cards;

    // Outlets of the scene.
    std::shared_ptr<UITableView> tableView;
    std::shared_ptr<UILabel> titleLabel;
    std::shared_ptr<UILabel> promptLabel;

    void viewDidLoad() override;

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
};
