#pragma once
// CardKelvoOffersController: the partner offers of one category for a partner-bank card, under the card's
// cover, brand and the user's city. Each row shows the shop's logo, the offer text and the shop name; a row
// opens the offer's page through the transition "Detail". Pushed by the card's partner-bank detail screen.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class UIImageView;
class UILabel;
class ZDBrandOffer;
class ZDCard;

class CardKelvoOffersController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    CardKelvoOffersController() = default;
    static std::shared_ptr<CardKelvoOffersController> instantiateScene();

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }
    const std::optional<std::string>& category() const { return category_; }
    void setCategory(std::optional<std::string> category) { category_ = std::move(category); }
    const std::vector<std::shared_ptr<ZDBrandOffer>>& offers() const { return offers_; }

    std::shared_ptr<UILabel> cityLabel() const { return cityLabel_.lock(); }
    std::shared_ptr<UILabel> cardLabel() const { return cardLabel_.lock(); }
    std::shared_ptr<UIImageView> cardImageView() const { return cardImageView_.lock(); }
    std::shared_ptr<UITableView> tableView() const { return tableView_.lock(); }

    void viewDidLoad() override;
    // The offers of the category and the header; nothing without a card.
    void reloadData();

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;

private:
    std::shared_ptr<ZDCard> card_;
    std::optional<std::string> category_;
    std::vector<std::shared_ptr<ZDBrandOffer>> offers_;
    std::weak_ptr<UILabel> cityLabel_;
    std::weak_ptr<UILabel> cardLabel_;
    std::weak_ptr<UIImageView> cardImageView_;
    std::weak_ptr<UITableView> tableView_;
};
