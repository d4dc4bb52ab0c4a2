/*
 * Lists the brands of one kind that have no live card and turns a tapped brand into a stored card
 * without a form. reloadData fills allBrands_, and the table methods and the tap handler use the
 * row number as an index into it. A tap asks the store again whether a card exists, inserts one,
 * saves it, and only after a successful save announces it and queues the cards. The answer to the
 * closing question then either finishes the surrounding flow or returns it to its first screen.
 */
#include "banners/CardKelvoBrandsController.h"

#include <algorithm>
#include <cctype>

#include "analytics/EventsTracker.h"
#include "app/AppDelegate.h"
#include "app/Segues/ViewControllerSegue.h"
#include "banners/KelvoSupport.h"
#include "cards/CardSaving.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/NSDate.h"
#include "foundation/NSNotificationCenter.h"
#include "settings/String+Localized.h"
#include "store/LocalizedString.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableViewCell.h"

namespace {

// Ties the factory registered in the view loader to the dequeue call; both have to use the same
// identifier.
constexpr const char* kBrandCell = "Item";

// Tags 101 and 102 are how tableViewCellForRowAtIndexPath finds the picture and the name, so a
// change to them has to be made in both places. The picture fills the height with 8 points above
// and below (8 + 50 + 8 = 66), and the name starts 8 points after it (8 + 80 + 8 = 96).
std::shared_ptr<UITableViewCell> makeBrandCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, 320, 66));
    auto content = cell->contentView();
    auto tile = std::make_shared<UIImageView>(CGRectMake(8, 8, 80, 50));
    tile->setTag(101);
    content->addSubview(tile);
    auto name = std::make_shared<UILabel>(CGRectMake(96, 20, 216, 26));
    name->setTag(102);
    // The name's width follows the cell, keeping the 8 points at its right edge on screens wider
    // than 320.
    name->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(name);
    return cell;
}

}  // namespace

std::shared_ptr<CardKelvoBrandsController> CardKelvoBrandsController::instantiateScene() {
    auto controller = std::make_shared<CardKelvoBrandsController>();
    // Weak for the same reason as in any stored callback: the controller owns the loader, and a
    // strong capture would keep both alive for good.
    std::weak_ptr<CardKelvoBrandsController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
        auto table = std::make_shared<UITableView>(root->bounds(), UITableViewStyle::Plain);
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Equals the height that makeBrandCell lays its views out for; the two numbers have to
        // change together.
        table->setRowHeight(66);
        table->registerCellFactory(kBrandCell, makeBrandCell);
        root->addSubview(table);
        self->setView(root);
        self->tableView_ = table;
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    });
    return controller;
}

void CardKelvoBrandsController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto table = tableView()) table->setTableFooterView(std::make_shared<UIView>(CGRectZero));
    reloadData();
    assignBackButtonImage(*this, true);
    EventsTracker::sharedTracker()->sendTagScreenView("Выбор новой кельво-карты");
}

void CardKelvoBrandsController::reloadData() {
    auto context = managedObjectContext(NSThread::currentThread());
    auto brands = context->fetchBrands(kDefaultFetchLimit,
                                       NSPredicate::predicateWithFormat("brandType == %@",
                                                                        ValueArray{Value(std::string(BrandKindKelvoCard))}),
                                       {NSSortDescriptor("order", true)});
    // Cleared before refilling, so a second call does not list a brand twice.
    allBrands_.clear();
    // Makes one count query per fetched brand and keeps the fetched order: with brands A, B, C and
    // a live card for B, the list becomes A, C.
    for (auto& brand : brands)
        if (context->liveCardsCount(NSPredicate::predicateWithFormat("brand == %@", ValueArray{Value(brand)})) == 0)
            allBrands_.push_back(brand);
    if (auto table = tableView()) table->reloadData();
}

NSInteger CardKelvoBrandsController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return static_cast<NSInteger>(allBrands_.size());
}

std::shared_ptr<UITableViewCell> CardKelvoBrandsController::tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                                         const NSIndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(kBrandCell, indexPath);
    // Rows outside the list return the cell unfilled; testing for a negative row first keeps the
    // cast to size_t meaningful.
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= allBrands_.size()) return cell;
    auto& brand = allBrands_[static_cast<std::size_t>(indexPath.row)];
    if (auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(102))) {
        label->setFont(regularBrandedFontOfSize(17));
        auto name = brand->name();
        // Cells are reused, so the text is set even when the brand has no name in the current
        // language; otherwise the name from an earlier row would stay.
        label->setText(name ? name->currentLanguageValue().value_or("") : "");
    }
    if (auto tile = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101))) setBrand(tile, brand, std::nullopt, true);
    return cell;
}

// The brand must not be null, as its kind is read here. The result is null when no card could be
// inserted; otherwise the card is still unsaved, and saving it or dealing with a failed save is up
// to the caller.
std::shared_ptr<ZDCard> CardKelvoBrandsController::insertCard(const std::shared_ptr<ZDBrand>& brand) {
    auto context = managedObjectContext(NSThread::currentThread());
    auto card = insertNewCard(context);
    if (!card) return nullptr;
    card->setBrand(brand);
    // The partner card carries its brand's kind where other cards carry a barcode symbology.
    card->setBarcodeType(brand->brandType());
    // Stored as seconds from the platform's reference date, the same form the card screen writes
    // when it removes a card.
    card->setModifiedAt(NSDate::now().timeIntervalSinceReferenceDate());
    card->setOriginState(DataEntityOriginModified);
    return card;
}

void CardKelvoBrandsController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= allBrands_.size()) return;
    // Takes its own shared pointer, so the brand stays valid even if allBrands_ is rebuilt during
    // the steps below.
    auto brand = allBrands_[static_cast<std::size_t>(indexPath.row)];
    auto context = managedObjectContext(NSThread::currentThread());
    // The list is not rebuilt after an insert, so the brand may be tapped again: its card is held already.
    // Nothing is saved then, so the user is told the card is there and stays on the list.
    if (context->liveCardsCount(NSPredicate::predicateWithFormat("brand == %@", ValueArray{Value(brand)})) > 0) {
        auto alert = std::make_shared<UIAlertView>(localized("Card already held"), std::string(), nullptr, localized("Ok"));
        alert->show();
        return;
    }
    // Has to come after the check above, which could otherwise count the new card itself and
    // report the brand as already held.
    auto card = insertCard(brand);
    if (!card) return;
    // Placed between the insertion and the save, so changes it makes in the context can be stored
    // along with the card.
    context->fixCardsSpecialOffersForActualCards(card->managedObjectContext());
    // Nothing stored: nothing is announced or sent, and the user stays on the list.
    if (!saveKelvoCardChange(context, card, {}, localized("Unable to save card"))) return;
    NSNotificationCenter::defaultCenter().postNotificationName(CardsModifiedNotification, nullptr);
    EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::KelvoCardInserted, std::nullopt,
                                              EventsTracker::Analytics::Zendarox);
    if (auto delegate = app()) delegate->queueCards();

    // "No" is passed as the cancel button and "Yes" as the other one; the handler below depends on
    // this to tell the answers apart.
    auto alert = std::make_shared<UIAlertView>(localized("Card saved prompt"), std::string(), nullptr, localized("No"),
                                               std::vector<std::string>{localized("Yes")});
    // The alert can be answered after this screen is gone. The answer is still tracked then, but
    // there is no flow left to move.
    std::weak_ptr<CardKelvoBrandsController> weak = std::static_pointer_cast<CardKelvoBrandsController>(shared_from_this());
    showWithHandler(*alert, [weak](UIAlertView& shown, NSInteger index) {
        // The tracked label is the localized button text, so it differs with the user's language.
        EventsTracker::sharedTracker()->sendTagEventAction("Карта", "Добавить еще карту",
                                                           shown.buttonTitleAtIndex(index).value_or(""));
        auto self = weak.lock();
        auto flow = self ? segue(*self) : nullptr;
        if (!flow) return;
        // Compares with the alert's own cancel index instead of a fixed number. "No" finishes the
        // flow, while "Yes" goes back to its first screen, where another card can be started.
        if (index == shown.cancelButtonIndex())
            flow->finish({});
        else
            flow->popToRootViewController(true);
    });
}
