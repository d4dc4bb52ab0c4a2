/*
 * Runs a list of a card brand's offers narrowed to one category. instantiateScene prepares the
 * controller with a view loader and the "Detail" transition; the card and category have to be set
 * before the view loads, because viewDidLoad does the first reloadData. reloadData fills offers_,
 * and the row count, the cells and the transition all index into that vector, so a row number
 * means the same offer in each. A tap passes the row's cell as the sender, and prepareForSegue
 * turns that cell back into a row to hand the offer to the page.
 */
#include "banners/CardKelvoOffersController.h"

#include "analytics/EventsTracker.h"
#include "banners/CardKelvoOfferController.h"
#include "banners/KelvoSupport.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/NSURL+Resource.h"

namespace {

constexpr const char* kOfferCell = "Item";

// The tags 101 to 103 are how tableViewCellForRowAtIndexPath finds these views again, so both
// places must change together. The logo takes 8 + 50 + 8 = 66 points, which gives both the cell's
// height and the x where the labels start; the labels end at 66 + 246 = 312, 8 points short of the
// 320-point cell.
std::shared_ptr<UITableViewCell> makeOfferCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, 320, 66));
    auto content = cell->contentView();
    auto logo = std::make_shared<UIImageView>(CGRectMake(8, 8, 50, 50));
    logo->setTag(101);
    logo->setContentMode(UIViewContentMode::ScaleAspectFit);
    content->addSubview(logo);
    auto text = std::make_shared<UILabel>(CGRectMake(66, 6, 246, 34));
    text->setTag(102);
    text->setNumberOfLines(2);
    text->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(text);
    auto shop = std::make_shared<UILabel>(CGRectMake(66, 42, 246, 18));
    shop->setTag(103);
    shop->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(shop);
    return cell;
}

}  // namespace

std::shared_ptr<CardKelvoOffersController> CardKelvoOffersController::instantiateScene() {
    auto controller = std::make_shared<CardKelvoOffersController>();
    // The header of fixed frames is laid out below the navigation bar, not under it.
    controller->setEdgesForExtendedLayout(UIRectEdgeNone);
    // The loader is stored in the controller it refers to, so a strong capture here would be a
    // cycle that keeps the controller alive for good.
    std::weak_ptr<CardKelvoOffersController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        auto views = makeKelvoCardSceneViews();
        const auto& table = views.table;
        // Must equal the height that makeOfferCell lays its views out for.
        table->setRowHeight(66);
        table->registerCellFactory(kOfferCell, makeOfferCell);
        self->setView(views.root);
        // The members are weak pointers: the view tree under root owns these views, and the
        // accessors give null before the view is loaded.
        self->cardImageView_ = views.cover;
        self->cardLabel_ = views.cardLabel;
        self->cityLabel_ = views.cityLabel;
        self->tableView_ = table;
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    });
    UIViewController::SegueTemplate detail;
    detail.kind = UIStoryboardSegueKind::Show;
    // Makes a fresh page for each transition; it has no card or offer until prepareForSegue fills
    // it.
    detail.destination = [](UIViewController&) -> std::shared_ptr<UIViewController> {
        return CardKelvoOfferController::instantiateScene();
    };
    controller->registerSegue("Detail", detail);
    return controller;
}

void CardKelvoOffersController::viewDidLoad() {
    UIViewController::viewDidLoad();
    std::string cardId = card_ ? card_->identifier().value_or("") : "";
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::KelvoCardOpened,
                                              Value(ValueDictionary{{"cardId", Value(cardId)}}),
                                              EventsTracker::Analytics::Zendarox);
    if (auto label = cardLabel()) label->setFont(lightBrandedFontOfSize(20));
    // An empty footer stops a plain table from drawing separators for empty rows below the last
    // offer.
    if (auto table = tableView()) table->setTableFooterView(std::make_shared<UIView>(CGRectZero));
    reloadData();
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Просмотр предложений по кельво-карте");
}

void CardKelvoOffersController::reloadData() {
    // Returns before the clear, so without a card the earlier list and header stay as they were. A
    // card without a brand goes on and shows an empty table.
    if (!card_) return;
    offers_.clear();
    auto brand = card_->brand();
    // Exact comparison; an absent category matches only offers without one. The detail screen names the
    // offers without a category "", so that name lists them too.
    auto matches = [this](const std::optional<std::string>& category) {
        // Only this case goes beyond plain equality. With category_ "" an offer without a category
        // and an offer with "" both match, while "Food" does not. With category_ absent, an offer
        // with "" is left out, since an empty string differs from no value.
        if (category_ && category_->empty() && !category) return true;
        return category == category_;
    };
    if (brand)
        for (auto& offer : brand->brandOffers())
            if (matches(offer->category())) offers_.push_back(offer);
    // Comes after offers_ is complete, because the table asks for its row count and cells from
    // that vector.
    if (auto table = tableView()) table->reloadData();
    fillKelvoCardHeader(card_, cardImageView(), cardLabel(), cityLabel());
}

NSInteger CardKelvoOffersController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return static_cast<NSInteger>(offers_.size());
}

std::shared_ptr<UITableViewCell> CardKelvoOffersController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                         const NSIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(kOfferCell, indexPath);
    auto logo = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
    auto text = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102));
    auto shop = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(103));
    // Fonts are set here rather than in makeOfferCell, before the range check, so a cell returned
    // without an offer has them too.
    if (text) text->setFont(lightBrandedFontOfSize(16));
    if (shop) shop->setFont(lightBrandedFontOfSize(14));
    // The negative test comes first because the cast to an unsigned type would turn -1 into a huge
    // index.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= offers_.size()) return cell;
    auto& offer = offers_[static_cast<std::size_t>(indexPath.row)];
    if (logo) {
        auto address = kelvoLogoAddress(offer->logoPath());
        setImageAtURL(logo, address ? URLWithResourceString(*address) : std::nullopt, false);
    }
    // A missing text is written as "" so that a reused cell does not keep the words of the offer
    // it showed before.
    if (text) text->setText(offer->offerText().value_or(""));
    if (shop) shop->setText(offer->shopName().value_or(""));
    return cell;
}

void CardKelvoOffersController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    // The selection is cleared first, so the row is no longer highlighted when the user comes
    // back. A row that has no cell at this moment starts no transition.
    tableView.deselectRowAtIndexPath(indexPath, true);
    // The row's cell carries the storyboard's transition to the offer's page.
    if (auto cell = tableView.cellForRowAtIndexPath(indexPath)) performSegueWithIdentifier("Detail", cell);
}

// Finds the offer through the sender: the cell in the third row gives row 2 and so offers_[2].
// When the sender is not a cell of this table, or its row is outside offers_, the page is left
// without card and offer.
void CardKelvoOffersController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    if (segue.identifier() != "Detail") return;
    auto table = tableView();
    auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
    auto row = table && cell ? table->indexPathForCell(cell) : std::nullopt;
    auto page = std::dynamic_pointer_cast<CardKelvoOfferController>(segue.destinationViewController());
    if (!row || !page || row->row < 0 || static_cast<std::size_t>(row->row) >= offers_.size()) return;
    page->setCard(card_);
    page->setOffer(offers_[static_cast<std::size_t>(row->row)]);
}
