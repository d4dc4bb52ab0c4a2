/*
 * Runs the screen of one card: it groups the offers of the card's brand by category into table
 * rows and can mark the card as deleted. The loader set in instantiateScene builds the views, then
 * viewDidLoad calls reloadData, which fills the name list and the map that the table methods and
 * prepareForSegue read by row index. The card has to be set before the view loads, since loading
 * without one leaves the screen unfilled and the visit uncounted. A tapped row passes its cell
 * through the "Detail" segue, where the cell is turned back into a category for the offers list.
 */
#include "banners/CardDetailKelvoController.h"

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "app/AppDelegate.h"
#include "app/AppNavigator.h"
#include "banners/CardKelvoOffersController.h"
#include "banners/KelvoSupport.h"
#include "cards/CardSaving.h"
#include "dispatch/NSThread.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "settings/String+Localized.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIActionSheet+Blocks.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/NSDate+Day.h"

namespace {

constexpr const char* kItemCell = "Item";

// The "cardId" key is present even for a null card or one without an identifier; its value is then
// an empty string.
Value cardIdOptions(const std::shared_ptr<ZDCard>& card) {
    return Value(ValueDictionary{{"cardId", Value(card ? card->identifier().value_or("") : "")}});
}

}  // namespace

std::shared_ptr<CardDetailKelvoController> CardDetailKelvoController::instantiateScene() {
    auto controller = std::make_shared<CardDetailKelvoController>();
    // The header of fixed frames is laid out below the navigation bar, not under it.
    controller->setEdgesForExtendedLayout(UIRectEdgeNone);
    // The controller keeps this loader, so capturing it strongly would form a cycle that never
    // frees it. The loader relies on the controller being alive while its view loads.
    std::weak_ptr<CardDetailKelvoController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        auto views = makeKelvoCardSceneViews();
        const auto& table = views.table;
        table->registerClassForCellReuseIdentifier<UITableViewCell>(kItemCell);
        self->setView(views.root);
        // The outlets are weak and keep nothing alive: the tree under the root has to own these
        // views. That is why users of the accessors test for null.
        self->cardImageView_ = views.cover;
        self->cardLabel_ = views.cardLabel;
        self->cityLabel_ = views.cityLabel;
        self->tableView_ = table;
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    });
    // The segue only makes a bare offers screen; prepareForSegue gives it the card and category.
    // The name "Detail" has to stay the same here, in the row tap and in prepareForSegue.
    UIViewController::SegueTemplate detail;
    detail.kind = UIStoryboardSegueKind::Show;
    detail.destination = [](UIViewController&) -> std::shared_ptr<UIViewController> {
        return CardKelvoOffersController::instantiateScene();
    };
    controller->registerSegue("Detail", detail);
    return controller;
}

void CardDetailKelvoController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // An empty footer is the usual UIKit way to stop a plain table from drawing separators below
    // its last row.
    if (auto table = tableView()) table->setTableFooterView(std::make_shared<UIView>(CGRectZero));
    reloadData();
    if (auto label = cardLabel()) label->setFont(lightBrandedFontOfSize(20));
    if (card_) {
        // Counted on the object; the views report saves what the back end confirms.
        card_->setViewsCount(card_->viewsCount() + 1);
        card_->setUnsentViewsCount(card_->unsentViewsCount() + 1);
        // Comes after both counters are raised, so the card handed over already includes this
        // visit: 4 views with 0 unsent have become 5 and 1.
        ServiceManager::sharedManager()->enqueueCardVisited(card_);
    }
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Просмотр кельво-карты");
}

// A repeated call replaces the rows and bar items instead of adding to them, but it sends the
// opening event again. View counting stays in viewDidLoad, so refreshing does not count another
// view.
void CardDetailKelvoController::reloadData() {
    if (!card_) return;
    card_->fetchLinkedObjects();

    // The map sorts its keys, so the separate name list keeps the order in which categories first
    // appear among the offers. Without a brand both stay empty and the table has no rows.
    std::map<std::string, std::vector<std::shared_ptr<ZDBrandOffer>>> groups;
    std::vector<std::string> names;
    if (auto brand = card_->brand())
        for (auto& offer : brand->brandOffers()) {
            // Offers without a category share the empty name and so end up together in one row.
            std::string name = offer->category().value_or("");
            // try_emplace reports whether the name is new, so each name is listed once: offers in
            // Food, Auto, Food give the names Food, Auto and two offers under Food.
            auto [entry, added] = groups.try_emplace(name);
            if (added) names.push_back(name);
            entry->second.push_back(offer);
        }
    // Both members are replaced before the table reloads, because the row count comes from the
    // names and the number in each row from the map.
    offersByCategories_ = std::move(groups);
    offerCategories_ = std::move(names);
    if (auto table = tableView()) table->reloadData();

    // shared_from_this needs the controller to be owned by a shared_ptr already, as
    // instantiateScene arranges.
    auto self = std::static_pointer_cast<CardDetailKelvoController>(shared_from_this());
    std::vector<std::shared_ptr<UIBarButtonItem>> items;
    if (auto badge = card_->discountsImage()) {
        auto button = UIButton::buttonWithType(UIButtonType::Custom);
        // A custom button starts without a size, so it takes the size of its image; otherwise
        // there would be nothing to see or touch.
        button->setFrame(CGRectMake(0, 0, badge->size().width, badge->size().height));
        button->setImage(badge, UIControlStateNormal);
        button->addTarget(self, &CardDetailKelvoController::offersButtonTouched, UIControlEventTouchUpInside);
        items.push_back(std::make_shared<UIBarButtonItem>(std::static_pointer_cast<UIView>(button)));
    }
    items.push_back(std::make_shared<UIBarButtonItem>(
        UIImage::imageNamed("action"), UIBarButtonItemStyle::Plain,
        UITargetAction::make(self, &CardDetailKelvoController::actionsButtonTouched)));
    // UIKit places the first of these items at the right edge, so the badge, when there is one,
    // stands outside the actions button.
    navigationItem()->setRightBarButtonItems(std::move(items));

    fillKelvoCardHeader(card_, cardImageView(), cardLabel(), cityLabel());

    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::KelvoCardOpened, cardIdOptions(card_),
                                              EventsTracker::Analytics::Zendarox);
    auto defaults = UserDefaults::sharedDefaults();
    NSDate today = day(NSDate::now());
    // Whole days are compared, so two openings on one day and one on the next raise the count by
    // 2, not 3.
    if (defaults->cardViewingDate() != today) {
        defaults->setCardViewingDate(today);
        defaults->setCardViewingDaysCount(defaults->cardViewingDaysCount() + 1);
    }
}

void CardDetailKelvoController::offersButtonTouched(UIButton&) {
    AppNavigator::instance()->presentCardSpecialOffersViewController(true, card_, navigationController());
}

void CardDetailKelvoController::actionsButtonTouched(UIBarButtonItem&) {
    auto sheet = std::make_shared<UIActionSheet>(std::nullopt, nullptr, localized("Cancel"), localized("Remove card"));
    std::weak_ptr<CardDetailKelvoController> weak = std::static_pointer_cast<CardDetailKelvoController>(shared_from_this());
    // The destructive button has index 0, so only "Remove card" passes the test. If the screen is
    // gone when the sheet is answered, nothing happens.
    showInView(*sheet, view(), [weak](UIActionSheet&, NSInteger index) {
        auto self = weak.lock();
        if (self && index == 0) self->removeCard();
    });
}

// The card object is not deleted here: it is marked as deleted and saved with a new modification
// time.
void CardDetailKelvoController::removeCard() {
    if (!card_) return;
    auto context = managedObjectContext(NSThread::currentThread());
    // Has to be read before the setters below, since these are the values to go back to when
    // saving fails. The keys match the two attributes changed here; changing another one means
    // adding its key.
    const ValueDictionary before = valuesForKeys(*card_, {"modifiedAt", "originState"});
    card_->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
    card_->setOriginState(DataEntityOriginDeleted);
    context->fixCardsSpecialOffersForActualCards(card_->managedObjectContext());
    // Not stored: the card stays as it was, nothing is announced or sent, and the screen stays.
    if (!saveKelvoCardChange(context, card_, before, localized("Unable to remove card"))) return;
    NSNotificationCenter::defaultCenter().postNotificationName(CardsModifiedNotification, nullptr);
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::KelvoCardDeleted, cardIdOptions(card_),
                                              EventsTracker::Analytics::Zendarox);
    if (auto delegate = app()) delegate->queueCards();
    // UIKit passes this on to the screen that presented the navigation controller, so the whole
    // stack closes, not just this screen.
    dismissViewControllerAnimated(true, [] {});
}

NSInteger CardDetailKelvoController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return static_cast<NSInteger>(offerCategories_.size());
}

std::shared_ptr<UITableViewCell> CardDetailKelvoController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                         const NSIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(kItemCell, indexPath);
    // The negative test comes first, because a negative row cast to size_t would become a huge
    // number. A row out of range gets the cell without new text.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= offerCategories_.size()) return cell;
    const auto& name = offerCategories_[static_cast<std::size_t>(indexPath.row)];
    auto label = cell->textLabel();
    label->setFont(lightBrandedFontOfSize(16));
    // Operator[] would insert an empty group for an unknown name, but the names and groups are
    // built together, so the name is found here. Two offers under Food read "Food (2)".
    label->setText(name + " (" + std::to_string(offersByCategories_[name].size()) + ")");
    return cell;
}

void CardDetailKelvoController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    // The cell travels as the sender so that prepareForSegue can find its row. A row that is not
    // visible has no cell, and then no segue starts.
    if (auto cell = tableView.cellForRowAtIndexPath(indexPath)) performSegueWithIdentifier("Detail", cell);
}

void CardDetailKelvoController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    if (segue.identifier() != "Detail") return;
    auto table = tableView();
    auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
    auto row = table && cell ? table->indexPathForCell(cell) : std::nullopt;
    auto list = std::dynamic_pointer_cast<CardKelvoOffersController>(segue.destinationViewController());
    // Returning here does not stop the segue; the offers screen would open without a card or
    // category.
    if (!row || !list || row->row < 0 || static_cast<std::size_t>(row->row) >= offerCategories_.size()) return;
    list->setCard(card_);
    list->setCategory(offerCategories_[static_cast<std::size_t>(row->row)]);
}
