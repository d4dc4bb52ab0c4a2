#pragma once
// OfferBrandPickerController: lets the user choose one of several partner-bank brand offers that a special
// offer applies to. Each row shows the offer's logo (or its one brand's tile), its text and its shop; touching
// a row reports the choice to `onFinish` and leaves the picker on the stack. Identifier "Brand-Picker".
#include <functional>
#include <memory>
#include <vector>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class UILabel;
class ZDBrandOffer;

class OfferBrandPickerController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    using Completion = std::function<void(const std::shared_ptr<ZDBrandOffer>& offer, bool canceled)>;

    OfferBrandPickerController() = default;
    static std::shared_ptr<OfferBrandPickerController> instantiateScene();

    const Completion& onFinish() const { return onFinish_; }
    void setOnFinish(Completion completion) { onFinish_ = std::move(completion); }
    const std::vector<std::shared_ptr<ZDBrandOffer>>& offers() const { return offers_; }
    void setOffers(std::vector<std::shared_ptr<ZDBrandOffer>> offers) { offers_ = std::move(offers); }

    std::shared_ptr<UITableView> tableView() const { return tableView_.lock(); }
    std::shared_ptr<UILabel> promptLabel() const { return promptLabel_.lock(); }
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_.lock(); }

    void viewDidLoad() override;

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;

    static constexpr CGFloat kRowHeight = 66;

private:
    Completion onFinish_;
    std::vector<std::shared_ptr<ZDBrandOffer>> offers_;
    std::weak_ptr<UITableView> tableView_;
    std::weak_ptr<UILabel> promptLabel_;
    std::weak_ptr<UILabel> titleLabel_;
};
