/*
 * Adds to the base offer list what depends on the tile it was opened from. setCategoryDisplayItem
 * takes the tile's type out of the item, and isFavoritesList then decides the empty text, the
 * one-time hint and how a like is answered. Actions from a row arrive in
 * offerDataControllerDidInvokeAction, which lets the base list act first and then compares the
 * offer with its earlier state. Segues are performed with a row's cell as sender, and
 * offerForSender maps that cell back to its offer. The view and like counters live in
 * UserDefaults, so they outlast the screen.
 */
#include "offers/OfferCategoryListController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "foundation/Log.h"
#include "graphics/NSParagraphStyle.h"
#include "offers/OfferCardDetailController.h"
#include "offers/OfferOnlineDetailController.h"
#include "settings/String+Localized.h"
#include "store/UserDefaults.h"
#include "store/ZDSpecialOffer.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/ProgressOverlay.h"
#include "uikit/UIAlertView.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"

// An unset type compares unequal, so a tile that carries no type in its data counts as a category
// list.
bool OfferCategoryListController::isFavoritesList() const { return categoryType_ == LikedCategoryDisplayingItemType; }

void OfferCategoryListController::setCategoryDisplayItem(std::optional<CategoryDisplayingItem> item) {
    const bool present = item.has_value();
    std::optional<std::string> type;
    if (present) {
        // The type is read before the item is moved into the base class, as the item must not be
        // looked at after that.
        auto it = item->data.find(std::string(CategoryItemCategoryTypeKey));
        if (it != item->data.end()) type = it->second.asString();
    }
    OfferListController::setCategoryDisplayItem(std::move(item));
    // A null item keeps the former type, while an item without the type key clears it. A list
    // reused for a category therefore doesn't stay marked as favourites.
    if (present) categoryType_ = type;
}

void OfferCategoryListController::viewDidLoad() {
    OfferListController::viewDidLoad();
    if (tableView) {
        auto self = sharedAs<OfferCategoryListController>();
        tableView->setEmptyDataSetSource(self);
        tableView->setEmptyDataSetDelegate(self);
        // The source was only just set, so the table is asked again for its empty state in case it
        // had already worked it out without one.
        tableView->reloadEmptyDataSet();
    }
    EventsTracker::sharedTracker()->sendTagScreenView("Список предложений");
}

void OfferCategoryListController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (!isFavoritesList()) return;
    auto defaults = UserDefaults::sharedDefaults();
    // Counts appearances, not lists: coming back from a detail screen adds one too. The hint shows
    // at 0 and the counter is stored as 1 right after, so it doesn't show again.
    const auto views = defaults->favoritesViewsCount();
    if (views == 0) {
        auto hint = localized("Offer favorites hint");
        std::make_shared<UIAlertView>(localized("Favorites"), hint, nullptr, localized("Ok"))->show();
        EventsTracker::sharedTracker()->sendTagEventAction("Поп-ап", "Избранное", hint);
    }
    defaults->setFavoritesViewsCount(views + 1);
}

std::shared_ptr<NSAttributedString> OfferCategoryListController::descriptionForEmptyDataSet(UIScrollView&) {
    auto text = localized(isFavoritesList() ? "Offer favorites empty description" : "Offer category empty description");
    auto paragraph = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
    paragraph->lineBreakMode = NSLineBreakMode::ByWordWrapping;
    paragraph->alignment = NSTextAlignment::Center;
    return std::make_shared<NSAttributedString>(
        text, NSAttributes{{std::string(NSFontAttributeName), Value(regularBrandedFontOfSize(18))},
                           {std::string(NSForegroundColorAttributeName), Value(UIColor::colorWithWhite(1.0, 0.7))},
                           {std::string(NSParagraphStyleAttributeName), Value(paragraph)}});
}

// Null when the sender is no table cell, when there is no table, or when the cell has no row in it
// any more.
std::shared_ptr<ZDSpecialOffer> OfferCategoryListController::offerForSender(const std::shared_ptr<NSObject>& sender) {
    auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
    if (!cell || !tableView) return nullptr;
    auto path = tableView->indexPathForCell(cell);
    if (!path || path->row < 0) return nullptr;
    return specialOfferAtIndex(std::size_t(path->row));
}

void OfferCategoryListController::offerDataControllerDidInvokeAction(OfferDataController& controller,
                                                                     const std::string& action) {
    // Holding the offer here keeps it alive and known even if the base list removes its row while
    // handling the action, as can happen when a favourite is unliked.
    auto offer = controller.specialOffer();
    // Must be read before the base call, which may change the like; afterwards there would be
    // nothing to compare with.
    const bool likedBefore = offer && offer->liked();
    OfferListController::offerDataControllerDidInvokeAction(controller, action);
    if (!offer) return;
    if (action == OfferActionConditions) {
        // The conditions screen finds its offer through the row's cell: without one it would open empty.
        auto cell = cellForSpecialOffer(offer);
        if (!cell) {
            ZDLogInfo("No visible row for offer {}: its conditions are not opened", offer->identifier().value_or(""));
            return;
        }
        performSegueWithIdentifier(OfferConditionsSegueIdentifier, cell);
        return;
    }
    // The message, the count and the event tell what was stored; a like the list ignored changed nothing.
    if (action != OfferActionLike || offer->liked() == likedBefore) return;
    auto tracker = EventsTracker::sharedTracker();
    // In the favourites list a changed like sends just the event below: no message, no count and
    // no proposal.
    if (!isFavoritesList()) {
        auto message = localized(offer->liked() ? "Added to favorites" : "Removed from favorites");
        if (auto navigation = navigationController()) TransientMessageView::show(navigation->view(), message, 1.5);
        auto defaults = UserDefaults::sharedDefaults();
        // Removing a like counts as well, since any stored change gets this far. With a limit of
        // 3, the first two changes store 1 and 2 and the third shows the proposal; the fourth
        // finds the reminder flag set and stays silent.
        const auto likes = defaults->likesActionsCount() + 1;
        defaults->setLikesActionsCount(likes);
        if (likes >= kLikesBeforeSharingProposal && !defaults->likesShareReminderShown()) {
            auto proposal = localized("Offer sharing proposal");
            std::make_shared<UIAlertView>(localized("Liked offer?"), proposal, nullptr, localized("Ok"))->show();
            defaults->setLikesShareReminderShown(true);
            tracker->sendTagEventAction("Поп-ап", "Избранное", proposal);
        }
    }
    // The text is built from the state after the change, so it names what the touch led to.
    tracker->sendTagEventAction("Каталог скидок", "Избранное",
                                std::string(offer->liked() ? "Добавить" : "Удалить") + "_" + offer->analyticsTitle());
}

void OfferCategoryListController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    OfferListController::prepareForSegue(segue, sender);
    if (segue.identifier() == OfferConditionsSegueIdentifier) {
        auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
        // The row is checked before the destination is touched, so a cell that has left the table
        // doesn't pass on an empty offer.
        if (!cell || !tableView || !tableView->indexPathForCell(cell)) return;
        auto destination = std::dynamic_pointer_cast<OfferOnlineDetailController>(segue.destinationViewController());
        if (!destination) return;
        destination->setSpecialOffer(offerForSender(sender));
        // The conditions screen also gets this list as its delegate; the card screen below
        // receives only the offer.
        destination->setDelegate(sharedAs<OfferCategoryListController>());
    } else if (segue.identifier() == OfferCardSegueIdentifier) {
        auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender);
        if (!cell || !tableView || !tableView->indexPathForCell(cell)) return;
        if (auto destination = std::dynamic_pointer_cast<OfferCardDetailController>(segue.destinationViewController()))
            destination->specialOffer = offerForSender(sender);
    }
}

void OfferCategoryListController::backButtonTouched(const std::shared_ptr<NSObject>&) { returnAnimated(*this, true); }
