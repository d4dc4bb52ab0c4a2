/*
 * Runs a catalogue item's fetch request and carries out what the offer views in its rows ask for.
 * setCategoryDisplayItem() installs the results controller, and its fetchedObjects() then gives
 * the row count, the cells and the measured heights, so one index means the same offer in all
 * three. Later store changes come back as will-change, row or section, and did-change callbacks,
 * which become one batch of table updates. Actions lead to the share sheet, the card segue or a
 * deep link request, whose network call runs in the background and returns to the main thread for
 * its result.
 */
#include "offers/OfferListController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "cards/UIImage+CardContent.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "offers/OfferListingCellController.h"
#include "settings/String+Localized.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/ProgressOverlay.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITableViewCell.h"
#include "util/Execution.h"
#include "util/String+Extensions.h"

namespace {
// Deep links are opened only as absolute web addresses.
std::optional<NSURL> openableDeeplink(const std::string& text) {
    // The scheme must be exactly "http" or "https" and the host non-empty, so a custom app scheme,
    // a relative path or a scheme with nothing after it gives nullopt. The text comes from the
    // service's answer, and this check stands between it and openURL().
    auto url = NSURL::URLWithString(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) return std::nullopt;
    return url;
}
}  // namespace

// resultsController() hands out shared ownership, so the results controller can outlive the list;
// clearing the delegate keeps it from calling a destroyed object.
OfferListController::~OfferListController() {
    if (resultsController_) resultsController_->setDelegate(nullptr);
}

// Needs the list to be owned by a shared_ptr already: shared_from_this() throws std::bad_weak_ptr
// in a constructor or destructor.
std::shared_ptr<OfferListController> OfferListController::selfPointer() {
    return std::static_pointer_cast<OfferListController>(shared_from_this());
}

// An empty item clears just the stored value and returns; title, colour and results controller
// stay as they were. With an item, the colour is merely stored here and reaches the bar and the
// table in reloadData().
void OfferListController::setCategoryDisplayItem(std::optional<CategoryDisplayingItem> item) {
    categoryDisplayItem_ = std::move(item);
    if (!categoryDisplayItem_) return;
    const auto& shown = *categoryDisplayItem_;
    setTitle(shown.titleAttributedText ? std::optional<std::string>(shown.titleAttributedText->string()) : std::nullopt);
    backgroundColor_ = shown.backgroundColor;
    if (auto request = shown.object<NSFetchRequest>(CategoryItemFetchRequestKey)) {
        // The old controller is silenced before it is replaced, so that a late change in the old
        // query isn't applied to rows that now belong to the new one.
        if (resultsController_) resultsController_->setDelegate(nullptr);
        resultsController_ = std::make_shared<NSFetchedResultsController>(
            request, managedObjectContext(NSThread::currentThread()));
        // A failed fetch is logged and the controller is kept; while fetchedObjects() is null the
        // table has 0 rows.
        NSError error;
        if (!resultsController_->performFetch(&error)) ZDLogError("Offer list fetch failed: {}", error.description());
        // Set after the first fetch, so the delegate callbacks concern changes to a result that
        // already exists.
        resultsController_->setDelegate(selfPointer());
    } else {
        if (resultsController_) resultsController_->setDelegate(nullptr);
        resultsController_.reset();
    }
}

void OfferListController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (auto board = storyboard()) {
        // This instance serves for measuring: it becomes a child controller, but its view is not
        // added to the screen. When the scene can't be created it stays null and every row gets
        // the height kEstimatedRowHeight.
        cellController_ = std::dynamic_pointer_cast<OfferListingCellController>(
            board->instantiateViewControllerWithIdentifier(OfferCellSceneIdentifier));
        if (cellController_) {
            addChildViewController(cellController_);
            cellController_->didMoveToParentViewController(sharedAs<UIViewController>());
        }
    }
    assignBackButtonImage(*this, true);
    reloadData();
}

// Despite its name this touches no rows, just colours. The null branch matters when the list goes
// from a coloured item to one without a colour: the earlier images and table colour would
// otherwise stay.
void OfferListController::reloadData() {
    auto item = navigationItem();
    if (backgroundColor_) {
        setBackgroundImage(*item, UIImageWithBackgroundColor(*backgroundColor_));
        setShadowImage(*item, UIImageWithBackgroundColor(*backgroundColor_, CGSizeMake(1, 1)));
        if (tableView) tableView->setBackgroundColor(backgroundColor_);
    } else {
        setBackgroundImage(*item, nullptr);
        setShadowImage(*item, nullptr);
        if (tableView) tableView->setBackgroundColor(nullptr);
    }
}

std::shared_ptr<ZDSpecialOffer> OfferListController::specialOfferAtIndex(std::size_t index) const {
    if (!resultsController_) return nullptr;
    auto objects = resultsController_->fetchedObjects();
    if (!objects || index >= objects->size()) return nullptr;
    return std::dynamic_pointer_cast<ZDSpecialOffer>((*objects)[index]);
}

// Finds the offer by pointer identity in a linear search, so a different object for the same offer
// is not matched. The position becomes the row in section 0: the fourth fetched object is row 3. A
// row scrolled off screen has no cell and gives null too.
std::shared_ptr<UITableViewCell> OfferListController::cellForSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) {
    if (!resultsController_ || !offer || !tableView) return nullptr;
    auto objects = resultsController_->fetchedObjects();
    if (!objects) return nullptr;
    auto it = std::find(objects->begin(), objects->end(), std::static_pointer_cast<NSManagedObject>(offer));
    if (it == objects->end()) return nullptr;
    return tableView->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(NSInteger(it - objects->begin()), 0));
}

// Builds the row's offer view once and keeps its controller on the cell, so a recycled cell
// changes its offer without creating another child. The early returns come before setAssociated(),
// so a cell whose setup failed is tried again at the next call.
void OfferListController::configureCell(const std::shared_ptr<UITableViewCell>& cell, const NSIndexPath& indexPath) {
    if (!cell) return;
    auto container = cell->viewWithTag(OfferListCellContainerTag);
    auto child = cell->associated<std::shared_ptr<OfferListingCellController>>(OfferListCellControllerKey)
                     .value_or(nullptr);
    if (!child) {
        auto board = storyboard();
        if (!board || !container) return;
        child = std::dynamic_pointer_cast<OfferListingCellController>(
            board->instantiateViewControllerWithIdentifier(OfferCellSceneIdentifier));
        if (!child) return;
        auto childView = child->view();
        childView->setTag(OfferListOfferViewTag);
        childView->setFrame(container->bounds());
        childView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Comes after child->view(), since a scene's outlets are connected when its view loads.
        // The colour is taken once, when the child is created.
        if (child->lineView) child->lineView->setBackgroundColor(backgroundColor_);
        child->setDelegate(selfPointer());
        container->addSubview(childView);
        cell->setAssociated(OfferListCellControllerKey, child);
        addChildViewController(child);
        child->didMoveToParentViewController(sharedAs<UIViewController>());
    }
    if (!resultsController_) return;
    auto objects = resultsController_->fetchedObjects();
    // A negative row turns into a huge std::size_t and fails the bounds check. A row outside the
    // fetched objects leaves the child's offer unchanged.
    if (objects && !objects->empty() && std::size_t(indexPath.row) < objects->size())
        child->setSpecialOffer(std::dynamic_pointer_cast<ZDSpecialOffer>((*objects)[std::size_t(indexPath.row)]));
}

// ---- Table

NSInteger OfferListController::numberOfSectionsInTableView(UITableView&) { return 1; }

NSInteger OfferListController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    if (!resultsController_) return 0;
    auto objects = resultsController_->fetchedObjects();
    return objects ? NSInteger(objects->size()) : 0;
}

std::shared_ptr<UITableViewCell> OfferListController::tableViewCellForRowAtIndexPath(UITableView& table,
                                                                                     const NSIndexPath& indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifier(std::string(OfferListCellReuseIdentifier), indexPath);
    // Layout runs first because configureCell() copies the container's bounds into a new offer
    // view's frame; afterwards the autoresizing mask keeps the two in step.
    cell->layoutIfNeeded();
    configureCell(cell, indexPath);
    return cell;
}

// Lays out the shared measuring view at the row's width and returns its smallest fitting height
// plus 8. A table 320 wide measures at 304, and a fitting height of 240 gives a row of 248. Each
// call overwrites the offer in that view, so it holds nothing between calls that can be relied on.
CGFloat OfferListController::tableViewHeightForRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    auto offer = specialOfferAtIndex(std::size_t(std::max<NSInteger>(indexPath.row, 0)));
    if (!cellController_) return kEstimatedRowHeight;
    auto measuring = cellController_->view();
    // A table narrower than 16, such as one not laid out yet, would give a negative width; it is
    // held at 0.
    const CGFloat width = std::max<CGFloat>(0, table.bounds().size.width - 16);
    // The width constraint is found again by its identifier and updated; adding a new one for each
    // row would pile up conflicting widths. The variable is still in scope in the else branch,
    // where it is null and takes the new constraint.
    if (auto constraint = measuring->constraintWithIdentifier(MeasurementWidthConstraintIdentifier)) {
        constraint->setConstant(width);
    } else {
        constraint = NSLayoutConstraint::constraintWithItem(measuring, NSLayoutAttribute::Width, NSLayoutRelation::Equal,
                                                            nullptr, NSLayoutAttribute::NotAnAttribute, 0, width);
        constraint->setIdentifier(std::string(MeasurementWidthConstraintIdentifier));
        measuring->addConstraint(constraint);
    }
    measuring->setTag(OfferListOfferViewTag);
    // The offer must be set before the size is asked for, as its texts decide the height.
    cellController_->setSpecialOffer(offer);
    return measuring->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize).height + 8;
}

// A constant spares the table from laying out the measuring view for rows that are not on screen
// yet.
CGFloat OfferListController::tableViewEstimatedHeightForRowAtIndexPath(UITableView&, const NSIndexPath&) {
    return kEstimatedRowHeight;
}

// Selecting a row just fades its highlight; actions arrive through
// offerDataControllerDidInvokeAction().
void OfferListController::tableViewDidSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
}

// ---- Actions

std::string OfferListController::sharingText(const std::string& format, const ZDSpecialOffer& offer) {
    // A missing field counts as an empty string: "[offerTitle], [shopName]" with the title "Sale"
    // and no shop name gives "Sale, ".
    return replacedPlaceholders(format, {{"[shopName]", offer.shopName().value_or("")},
                                         {"[offerTitle]", offer.title().value_or("")},
                                         {"[offerDetail]", offer.depiction().value_or("")}});
}

std::string OfferListController::sharingActivityLabel(const std::optional<std::string>& activityType) {
    if (!activityType) return "Неизвестно";
    // "a.b.Mail" gives "Mail", and "Mail" is returned whole. A trailing dot gives an empty label,
    // because substr() accepts a start equal to the length.
    auto dot = activityType->rfind('.');
    return dot == std::string::npos ? *activityType : activityType->substr(dot + 1);
}

void OfferListController::offerDataControllerDidInvokeAction(OfferDataController& controller, const std::string& action) {
    auto offer = controller.specialOffer();
    if (!offer) return;
    auto categories = offer->categories();
    // An offer without categories ends here for every action, though the category itself is used
    // by "want" alone. "content" and "conditions" have no branch below and do nothing at this
    // level.
    if (categories.empty()) return;
    auto category = categories.front();
    if (action == OfferActionShare) {
        shareSpecialOffer(offer);
    } else if (action == OfferActionWant) {
        wantSpecialOffer(offer, category);
    } else if (action == OfferActionLike) {
        // The flags are set before the push is queued, because the push runs in the background and
        // gets no offer as an argument. reloadData(false) repaints the offer view if it is in a
        // window, without waiting for the service.
        offer->setLiked(!offer->liked());
        offer->setChanged(true);
        controller.reloadData(false);
        performInBackground([] { ServiceManager::sharedManager()->pushSpecialOffers(); });
    }
}

void OfferListController::shareSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) {
    std::vector<UIActivityItem> items;
    // A missing or unparsable link is left out, so the sheet gets one or two items; the text is
    // always among them.
    if (auto link = offer->shareLink())
        if (auto url = NSURL::URLWithString(*link)) items.emplace_back(*url);
    items.emplace_back(sharingText(localized("Offer sharing template"), *offer));
    auto sheet = std::make_shared<UIActivityViewController>(std::move(items));
    // The completion flag is ignored, so a sheet closed without a choice is reported as well, with
    // the label for an absent activity type. The handler captures nothing and doesn't depend on
    // the list still existing.
    sheet->setCompletionHandler([](const std::optional<std::string>& activityType, bool) {
        EventsTracker::sharedTracker()->sendTagEventAction("Каталог скидок", "Поделиться",
                                                           sharingActivityLabel(activityType));
    });
    presentViewController(sheet, true, [] {});
}

void OfferListController::wantSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer,
                                           const std::shared_ptr<ZDOfferCategory>& category) {
    // An offer with no type counts as not online and takes the card route.
    if (offer->type().value_or("") != SpecialOfferKindOnline) {
        // The detail finds its offer through the row's cell: without a visible row it would open empty.
        auto cell = cellForSpecialOffer(offer);
        if (!cell) {
            ZDLogInfo("No visible row for offer {}: its detail is not opened", offer->identifier().value_or(""));
            return;
        }
        performSegueWithIdentifier(OfferCardSegueIdentifier, cell);
        return;
    }
    auto alert = std::make_shared<UIAlertView>(localized("Offer redirection to parther site"), std::string(), nullptr,
                                               localized("Cancel"), std::vector<std::string>{localized("Ok")});
    // The alert's handler holds the list weakly, so an open alert doesn't keep it alive, while the
    // offer and category are held strongly until a button is pressed.
    std::weak_ptr<OfferListController> weak = selfPointer();
    showWithHandler(*alert, [weak, offer, category](UIAlertView& shown, NSInteger buttonIndex) {
        // Sent before the cancel check, so both answers are counted; the label joins the pressed
        // button's title and the offer's analytics title with "_".
        EventsTracker::sharedTracker()->sendTagEventAction(
            "Каталог скидок", "Хочу", shown.buttonTitleAtIndex(buttonIndex).value_or("") + "_" + offer->analyticsTitle());
        if (buttonIndex == shown.cancelButtonIndex()) return;
        if (auto self = weak.lock()) self->requestDeeplink(offer, category);
    });
}

// Neither lambda captures the list, so the request finishes even if the list is closed meanwhile.
// The overlay's host view is captured strongly instead, so that the overlay can still be removed
// from it.
void OfferListController::requestDeeplink(const std::shared_ptr<ZDSpecialOffer>& offer,
                                          const std::shared_ptr<ZDOfferCategory>& category) {
    std::shared_ptr<UIView> overlayHost;
    if (auto navigation = navigationController()) {
        overlayHost = navigation->view();
        auto overlay = ProgressOverlay::showAddedTo(overlayHost, true);
        overlay->setDimsBackground(true);
    }
    performInBackground([offer, category, overlayHost] {
        auto [success, deeplink] = ServiceManager::sharedManager()->fetchDeeplinkForSpecialOffer(offer, category);
        // The init-captures copy the structured bindings, which C++17 doesn't let a lambda capture
        // by name.
        performInMain([success = success, deeplink = deeplink, overlayHost] {
            // The overlay goes first, so it is removed on every path, before a page opens or an
            // alert shows.
            if (overlayHost) ProgressOverlay::hideFor(overlayHost, true);
            // A successful answer with an unacceptable address becomes nullopt and shares the
            // alerts below with a failed request; just the log line tells them apart.
            auto url = success ? openableDeeplink(deeplink) : std::nullopt;
            if (url) {
                UIApplication::sharedApplication()->openURL(*url);
                return;
            }
            if (!success) ZDLogInfo("Deep link request failed");
            else ZDLogError("Deep link refused: not a web address");
            auto tracker = EventsTracker::sharedTracker();
            std::shared_ptr<UIAlertView> alert;
            // Reachability is read after the answer has come back, not when the request started.
            // It picks the message: reachable means the offer is reported as expired, otherwise
            // the network is blamed.
            if (ServiceManager::sharedManager()->networkReachable()) {
                tracker->sendTagErrorScreen("Скидки", "Оффер", "Онлайн оффер", "Устаревшее предложение");
                alert = std::make_shared<UIAlertView>(localized("Sorry"), localized("Offer expired message"), nullptr,
                                                      localized("Ok"));
            } else {
                tracker->sendTagErrorScreen("Скидки", "Оффер", "Онлайн оффер", "Ошибка сети");
                alert = std::make_shared<UIAlertView>(localized("No network"),
                                                      localized("Network required for completion"), nullptr,
                                                      localized("Ok"));
            }
            alert->show();
        });
    });
}

// ---- Fetched results

void OfferListController::performBlock(std::function<void()> block) {
    // On the main thread the block runs at once, inside the callback. From another thread it joins
    // the main queue, which starts blocks in the order they were added, so begin, row changes and
    // end keep their sequence.
    if (NSThread::isMainThread()) block();
    else NSOperationQueue::mainQueue()->addOperationWithBlock(std::move(block));
}

// Opens the batch that controllerDidChangeContent() closes; the row and section changes between
// them are animated together. The weak pointer matters when the block is queued, as the list may
// be gone before it runs.
void OfferListController::controllerWillChangeContent(const std::shared_ptr<NSFetchedResultsController>&) {
    std::weak_ptr<OfferListController> weak = selfPointer();
    performBlock([weak] {
        if (auto self = weak.lock(); self && self->tableView) self->tableView->beginUpdates();
    });
}

// At endUpdates() the table asks for its row count again and requires the old count plus inserts
// minus deletes: 10 rows with one insert and two deletes must now be 9. Leaving out a change
// breaks this and raises an exception.
void OfferListController::controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>&) {
    std::weak_ptr<OfferListController> weak = selfPointer();
    performBlock([weak] {
        if (auto self = weak.lock(); self && self->tableView) self->tableView->endUpdates();
    });
}

void OfferListController::controller(const std::shared_ptr<NSFetchedResultsController>&,
                                     const NSFetchedResultsSectionInfo&, std::size_t sectionIndex,
                                     NSFetchedResultsChangeType type) {
    std::weak_ptr<OfferListController> weak = selfPointer();
    // The section info is a reference that may not outlive the callback, so the block takes the
    // index and type by value. Change types other than insert and delete are ignored for sections.
    performBlock([weak, sectionIndex, type] {
        auto self = weak.lock();
        if (!self || !self->tableView) return;
        if (type == NSFetchedResultsChangeType::Insert)
            self->tableView->insertSections({NSInteger(sectionIndex)}, UITableViewRowAnimation::Fade);
        else if (type == NSFetchedResultsChangeType::Delete)
            self->tableView->deleteSections({NSInteger(sectionIndex)}, UITableViewRowAnimation::Fade);
    });
}

void OfferListController::controller(const std::shared_ptr<NSFetchedResultsController>&, const NSManagedObjectPtr&,
                                     std::optional<NSIndexPath> indexPath, NSFetchedResultsChangeType type,
                                     std::optional<NSIndexPath> newIndexPath) {
    std::weak_ptr<OfferListController> weak = selfPointer();
    // The paths are copied because the block may run after the callback returns. indexPath is the
    // row's place before the change and newIndexPath its place after it; a change that lacks the
    // path it needs is skipped.
    performBlock([weak, indexPath, type, newIndexPath] {
        auto self = weak.lock();
        if (!self || !self->tableView) return;
        auto& table = *self->tableView;
        switch (type) {
            case NSFetchedResultsChangeType::Insert:
                if (newIndexPath) table.insertRowsAtIndexPaths({*newIndexPath}, UITableViewRowAnimation::Automatic);
                break;
            case NSFetchedResultsChangeType::Delete:
                if (indexPath) table.deleteRowsAtIndexPaths({*indexPath}, UITableViewRowAnimation::Automatic);
                break;
            case NSFetchedResultsChangeType::Update:
                // A visible row is refilled in place, which keeps its cell and child controller. A
                // row without a cell needs nothing now, since it is configured when it scrolls in.
                if (indexPath)
                    if (auto cell = table.cellForRowAtIndexPath(*indexPath)) self->configureCell(cell, *indexPath);
                break;
            case NSFetchedResultsChangeType::Move:
                // In a batch, deletes count rows as before it and inserts as after it, which is
                // what the two paths hold. Moving row 5 to row 2 deletes 5 and inserts 2, and the
                // row count stays the same.
                if (indexPath && newIndexPath) {
                    table.deleteRowsAtIndexPaths({*indexPath}, UITableViewRowAnimation::Automatic);
                    table.insertRowsAtIndexPaths({*newIndexPath}, UITableViewRowAnimation::Automatic);
                }
                break;
        }
    });
}
