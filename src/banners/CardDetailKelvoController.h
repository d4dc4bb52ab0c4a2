#pragma once
// CardDetailKelvoController: the screen of one partner-bank card (a card whose brand is one of the partner
// bank's card products): its cover, brand name and the user's city above the brand's partner offers grouped
// by category, one row per category with its count. A row opens that category's offers ("Detail"); the bar
// items lead to the card's special offers and to the sheet that removes the card. Each opening counts a view
// of the card and the day on which a card was viewed. The first screen of the navigation controller that the
// card list presents through "Card.Kelvo".
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UITableView.h"
#include "uikit/UIViewController.h"

class UIBarButtonItem;
class UIButton;
class UIImageView;
class UILabel;
class ZDBrandOffer;
class ZDCard;

class CardDetailKelvoController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    CardDetailKelvoController() = default;
    static std::shared_ptr<CardDetailKelvoController> instantiateScene();

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }
    const std::map<std::string, std::vector<std::shared_ptr<ZDBrandOffer>>>& offersByCategories() const {
        return offersByCategories_;
    }
    const std::vector<std::string>& offerCategories() const { return offerCategories_; }

    std::shared_ptr<UITableView> tableView() const { return tableView_.lock(); }
    std::shared_ptr<UILabel> cityLabel() const { return cityLabel_.lock(); }
    std::shared_ptr<UILabel> cardLabel() const { return cardLabel_.lock(); }
    std::shared_ptr<UIImageView> cardImageView() const { return cardImageView_.lock(); }

    void viewDidLoad() override;
    // Groups, bar items, header, the opening event and the viewing day; nothing without a card.
    void reloadData();

    void actionsButtonTouched(UIBarButtonItem& sender);
    void offersButtonTouched(UIButton& sender);

    NSInteger tableViewNumberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                    const NSIndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;

private:
    void removeCard();

    std::shared_ptr<ZDCard> card_;
    std::map<std::string, std::vector<std::shared_ptr<ZDBrandOffer>>> offersByCategories_;
    std::vector<std::string> offerCategories_;
    std::weak_ptr<UITableView> tableView_;
    std::weak_ptr<UILabel> cityLabel_;
    std::weak_ptr<UILabel> cardLabel_;
    std::weak_ptr<UIImageView> cardImageView_;
};
