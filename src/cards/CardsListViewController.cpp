/*
 * Shows the user's cards as table rows and starts the flows that leave from them. Rows come from
 * cardsListCards through reloadTableData, which also notes the query, sort order and store
 * generation they were made from, so that a later appearance can tell whether to fetch again. Each
 * row carries its card and two handlers: one fills a cell when the table asks for it, the other
 * performs a segue, for which prepareForSegue reads the card back from the cell's row. The
 * live-card count, not the search result, decides whether the search bar and the empty-wallet hint
 * show. Notification handlers queue their work on the main queue with a weak pointer, so a screen
 * that has gone is skipped. The factory at the end must have set the table, the cell prototype and
 * the segues before rows can be shown or opened.
 */
#include "cards/CardsListViewController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "app/AppDelegate.h"
#include "app/AppNavigator.h"
#include "app/Segues/ViewControllerSegue.h"
#include "auth/AuthManager.h"
#include "banners/BannersScenes.h"
#include "banners/CardDetailKelvoController.h"
#include "cardedit/CardEditScenes.h"
#include "cards/CardDetailGenericViewController.h"
#include "cards/CardsListData.h"
#include "cards/CardsScenes.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "settings/UIViewController+Localization.h"
#include "settings/UserCityManager.h"
#include "settings/UserLocaleManager.h"
#include "store/CardCoverImage.h"
#include "store/UIImageView+CardCover.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UIButton+HitTest.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Data Tables/DataReceiver.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIStoryboardSegue.h"

namespace {

// Lays the views side by side in the container, 10 points apart, and makes its "fixedWidth" constraint
// as wide as the views plus 10 points each.
void replaceSubviewsInView(UIView& container, const std::vector<std::shared_ptr<UIView>>& views) {
    // A copy of the list, so that removing views from the container does not disturb the loop that
    // walks it.
    auto old = container.subviews();
    for (auto& view : old) view->removeFromSuperview();
    // Views 20 and 30 wide give 20 + 10 + 30 + 10 = 70 and stand at x 0 and 30; the last gap stays
    // as a trailing margin. With no views the width is 0 and the container collapses.
    CGFloat width = 0;
    for (auto& view : views) width += view->frame().size.width + 10;
    for (auto& constraint : container.constraints())
        if (constraint->identifier() == "fixedWidth") {
            // The frames set below do not size the container itself; that is left to this
            // constraint, and the first one with the identifier is taken.
            constraint->setConstant(width);
            break;
        }
    CGFloat x = 0;
    for (auto& view : views) {
        auto size = view->frame().size;
        view->setFrame(CGRectMake(x, 0, size.width, size.height));
        x += size.width + 10;
        container.addSubview(view);
    }
}

// The stripe and barcode marks side by side, each centred vertically; null with neither.
std::shared_ptr<UIImage> optionMarksImage(const ZDCard& card) {
    // An absent text and an empty one count alike as no mark, and a mark whose image cannot be
    // found is left out.
    std::vector<std::shared_ptr<UIImage>> marks;
    if (!card.magnetText().value_or("").empty())
        if (auto image = UIImage::imageNamed("ic_card_option_stripe_mark")) marks.push_back(image);
    if (!card.barcodeText().value_or("").empty())
        if (auto image = UIImage::imageNamed("ic_card_option_barcode_mark")) marks.push_back(image);
    if (marks.empty()) return nullptr;
    // The canvas is as wide as the marks together and as high as the tallest. Marks of 20 by 12
    // and 30 by 16 give 50 by 16; the first is drawn at (0, 2), as 16 / 2 - 12 / 2 = 2, and the
    // second at (20, 0).
    CGSize canvas{0, 0};
    for (auto& image : marks) {
        canvas.width += image->size().width;
        canvas.height = std::max(canvas.height, image->size().height);
    }
    // Not opaque, so the space around a shorter mark stays transparent; the screen's scale keeps
    // the marks sharp.
    UIGraphicsBeginImageContextWithOptions(canvas, false, UIScreen::mainScreen()->scale());
    CGFloat x = 0;
    for (auto& image : marks) {
        auto size = image->size();
        image->drawInRect(CGRectMake(x, canvas.height / 2 - size.height / 2, size.width, size.height));
        x += size.width;
    }
    // The image must be taken before the context ends, since it is read from the current context.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Gives the screen inside a navigation controller, or the controller itself when it is not
// wrapped. The detail segues wrap their scenes this way, so prepareForSegue needs it to reach the
// screen that takes the card. Null in gives null out.
std::shared_ptr<UIViewController> topOf(const std::shared_ptr<UIViewController>& controller) {
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller))
        return navigation->topViewController();
    return controller;
}

}  // namespace

CardsListViewController::CardsListViewController() = default;

CardsListViewController::~CardsListViewController() {
    // The observer is named by the address of the whole object, since with several bases a pointer
    // to one of them may differ. self() cannot serve here: no shared owner is left when the
    // destructor runs.
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}

// Needs a shared_ptr that already owns the screen, so it must not be called from the constructor
// or the destructor.
std::shared_ptr<CardsListViewController> CardsListViewController::self() {
    return std::static_pointer_cast<CardsListViewController>(shared_from_this());
}

// Takes the hint from the storyboard if it can and otherwise builds it in code. The delegate and
// the child relation are set once, at creation; placing the view on screen is left to
// reloadHintView.
std::shared_ptr<NoCardsViewController> CardsListViewController::hintViewController() {
    if (hintViewController_) return hintViewController_;
    std::shared_ptr<UIViewController> made;
    if (auto board = storyboard()) {
        try {
            made = board->instantiateViewControllerWithIdentifier("noCardsHint");
        } catch (const NSException& e) {
            ZDLogError("No empty-wallet hint in the storyboard: {}", e.what());
        }
    }
    // A missing storyboard, a failed instantiation and a scene of another class all end as null
    // here, so one fallback covers the three.
    hintViewController_ = std::dynamic_pointer_cast<NoCardsViewController>(made);
    if (!hintViewController_) hintViewController_ = makeNoCardsViewController();
    hintViewController_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    hintViewController_->setDelegate(std::static_pointer_cast<NoCardsViewControllerDelegate>(self()));
    addChildViewController(hintViewController_);
    return hintViewController_;
}

// Callers must check for null. The search is made once and its failure is remembered, so the
// storyboard has to be in place before the first call.
std::shared_ptr<MainBannerController> CardsListViewController::mainBannerController() {
    if (bannerLooked_) return mainBannerController_;
    // Set before the attempt, so that a failed search is not repeated and logged again at every
    // header layout.
    bannerLooked_ = true;
    auto board = storyboard();
    if (!board) return nullptr;
    try {
        mainBannerController_ = std::dynamic_pointer_cast<MainBannerController>(
            board->instantiateViewControllerWithIdentifier(std::string(MainBannerSceneIdentifier)));
    } catch (const NSException& e) {
        ZDLogError("No banner in the storyboard: {}", e.what());
        return nullptr;
    }
    if (!mainBannerController_) {
        ZDLogError("The storyboard's banner is no banner strip");
        return nullptr;
    }
    mainBannerController_->view()->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    mainBannerController_->setDelegate(std::static_pointer_cast<MainBannerControllerDelegate>(self()));
    addChildViewController(mainBannerController_);
    mainBannerController_->didMoveToParentViewController(self());
    return mainBannerController_;
}

// The same bar is handed out each time, so the text typed in it outlasts a new layout of the
// header.
std::shared_ptr<UISearchBar> CardsListViewController::searchBar() {
    if (!searchBar_) {
        searchBar_ = std::make_shared<UISearchBar>();
        searchBar_->setSearchBarStyle(UISearchBarStyle::Minimal);
        searchBar_->setDelegate(std::static_pointer_cast<UISearchBarDelegate>(self()));
    }
    return searchBar_;
}

void CardsListViewController::viewDidLoad() {
    DataViewController::viewDidLoad();
    // The handlers registered below may be called on any thread. The language is not among them:
    // it is followed from viewWillAppear to viewDidDisappear.
    auto me = self();
    auto& center = NSNotificationCenter::defaultCenter();
    center.addObserver(me, CardsSynchronizedNotification, &CardsListViewController::cardsSynchronized);
    center.addObserver(me, CardsModifiedNotification, &CardsListViewController::cardsModified);
    center.addObserver(me, SpecialOffersReceivedNotification, &CardsListViewController::specialOffersReceived);
    center.addObserver(me, UserCityManagerDidChangeCurrentCityNotification, &CardsListViewController::cityChanged);
    center.addObserver(me, ServiceManagerDidFlushServiceTokenNotification,
                       &CardsListViewController::serviceManagerDidFlushServiceToken);
    // The actions are kept by the screen itself, so a strong pointer in them would keep it alive
    // for good.
    std::weak_ptr<CardsListViewController> weak = me;
    registerAction("addButtonTouch:", [weak](const std::shared_ptr<NSObject>& sender) {
        if (auto s = weak.lock()) s->addButtonTouch(sender);
    });
    registerAction("cardsHintControllerShouldInsertCard:", [weak](const std::shared_ptr<NSObject>& sender) {
        if (auto s = weak.lock()) s->cardsHintControllerShouldInsertCard(sender);
    });
    reloadData();
    reloadTableData(false);
    reloadTableHeaderView(false);
    EventsTracker::sharedTracker()->sendTagScreenView("Список карт");
}

// Brings everything up to date that may have changed while the screen was away: title, rows,
// header and hint. Nothing is animated, as the screen is not yet visible.
void CardsListViewController::viewWillAppear(bool animated) {
    DataViewController::viewWillAppear(animated);
    // The language may have changed while another tab was shown, when this screen heard nothing of it.
    reloadData();
    // The rows made when the view loaded stand while nothing they were made from has changed; the cells
    // are made again all the same, as they show more than the store (the sign-in, the language).
    if (rowsAreCurrent())
        reloadTableCells();
    else
        reloadTableData(false);
    // Header and hint are refreshed whichever branch was taken, because they depend on the number
    // of live cards, which rowsAreCurrent does not compare by itself.
    reloadTableHeaderView(false);
    reloadHintView(false);
    beginGeneratingLocalizationEvents(self());
}

void CardsListViewController::viewDidDisappear(bool animated) {
    DataViewController::viewDidDisappear(animated);
    endGeneratingLocalizationEvents(*this);
}

void CardsListViewController::reloadData() { setTitle(localized("My cards")); }

// Replaces the whole table content with one section of fresh rows, without asking whether the old
// ones still hold. The flag is ignored: the change is not animated.
void CardsListViewController::reloadTableData(bool) {
    auto context = managedObjectContext(NSThread::currentThread());
    auto section = std::make_shared<DataSection>();
    // Taken before the fetch: whatever changes after it makes the rows out of date.
    Listing listing{query_, UserDefaults::sharedDefaults()->cardsSortOrder().value_or(""), context->contentGeneration()};
    // The rows are made inside the block because the cards may be used only there on the context's
    // own thread. The call waits for the block, which is why capturing the locals by reference is
    // sound.
    context->performBlockAndWait([&] {
        for (auto& card : cardsListCards(query_, *context)) section->rows().push_back(rowForCard(card));
    });
    // Stored after the fetch has succeeded: if it throws, listing_ still describes the rows that
    // remain in the table.
    listing_ = std::move(listing);
    // The sections go in first, as the reload that follows makes the table ask for them.
    setSections({section});
    reloadTableCells();
}

// False before the first listing. The query is compared because setQuery changes it without making
// rows; the generation is compared for equality, so rows made at 7 are stale once the store
// reports 8.
bool CardsListViewController::rowsAreCurrent() const {
    return listing_ && listing_->query == query_ &&
           listing_->sortOrder == UserDefaults::sharedDefaults()->cardsSortOrder().value_or("") &&
           listing_->generation == managedObjectContext(NSThread::currentThread())->contentGeneration();
}

// Counts the live cards whatever the search text is, so a search that matches nothing neither
// hides the search bar nor brings up the empty-wallet hint.
std::size_t CardsListViewController::liveCardsCount() {
    auto context = managedObjectContext(NSThread::currentThread());
    // Taken before counting, as for the rows.
    const auto generation = context->contentGeneration();
    // The count is kept with its generation: {7, 3} answers 3 without a query while the store is
    // at 7, and is replaced as soon as the store reports another number.
    if (!liveCount_ || liveCount_->first != generation) liveCount_ = {generation, context->liveCardsCount()};
    return liveCount_->second;
}

void CardsListViewController::reloadTableCells() {
    if (auto table = tableView()) {
        table->reloadData();
        // In a plain table an empty footer keeps separator lines from being drawn in the blank
        // space below the last row.
        table->setTableFooterView(std::make_shared<UIView>());
    }
}

// Builds the row's data and its two handlers; no cell is made yet. The handlers hold the card
// strongly, so it lives as long as the row, and the screen weakly, as the screen owns the rows and
// would otherwise keep itself alive.
std::shared_ptr<DataRow> CardsListViewController::rowForCard(const std::shared_ptr<ZDCard>& card) {
    std::weak_ptr<CardsListViewController> weak = self();
    auto row = std::make_shared<DataRow>();
    // Fits the cell prototype: 12 points above the cover frame, 64 for the frame and 12 below make
    // 88.
    row->setHeight(88);
    // prepareForSegue looks the card up under this same key.
    row->userInfo()["card"] = Value(card);
    // The card's offers are linked when its row is first shown after the listing, not for every card listed.
    auto linked = std::make_shared<bool>(false);
    // The flag sits behind a shared pointer so that copies of the handler share it and it can be
    // set from a lambda that is not mutable. Scrolling a row away and back therefore does not link
    // its offers again.
    row->setDisplayHandler([card, weak, linked](UITableView& table, const NSIndexPath& indexPath) {
        if (!*linked) {
            card->fetchLinkedObjects();
            *linked = true;
        }
        // The cell may have served another card before, so every part below is set again, even to
        // nothing.
        auto cell = table.dequeueReusableCellWithIdentifier(std::string(kCellIdentifier), indexPath);
        // These tags are the contract with the cell built in makeCardsListViewController. A part
        // that is missing or of another class comes back null and is skipped.
        auto frameView = cell->viewWithTag(100);
        auto cover = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(101));
        auto nameLabel = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(103));
        auto commentLabel = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(105));
        auto statusView = cell->viewWithTag(104);
        auto optionsView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(106));

        if (cover) setCard(cover, card, CardCoverAttributes(CardImageSize::Medium), true);
        if (nameLabel) {
            nameLabel->setText(card->displayName());
            nameLabel->setFont(lightBrandedFontOfSize(18));
        }
        if (commentLabel) {
            commentLabel->setText(card->comment());
            commentLabel->setFont(lightBrandedFontOfSize(12));
        }
        if (frameView)
            setBorderColor(*frameView, isPartnerCard(*card) ? UIColor::colorWithRed(0.94, 0.19, 0.14, 1)
                                                            : UIColor::colorWithRed(0.8, 0.8, 0.8, 1));

        std::vector<std::shared_ptr<UIView>> marks;
        // While the user is not signed in every row shown gets this mark; once signed in, just the
        // cards whose origin state is modified.
        if (UserDefaults::sharedDefaults()->authStatus() != AuthorizationStatus::Authorized ||
            card->originState() == DataEntityOriginModified)
            marks.push_back(std::make_shared<UIImageView>(UIImage::imageNamed("ic_no_cloud")));
        if (auto badge = card->discountsImage()) {
            // The button takes the badge's size in its frame because replaceSubviewsInView reads
            // the frame's width to place it.
            auto button = std::make_shared<UIButton>(CGRectMake(0, 0, badge->size().width, badge->size().height));
            button->setImage(badge, UIControlStateNormal);
            // Negative insets grow the touch rectangle by 16 points on each side: 20 by 20 becomes
            // 52 by 52.
            setHitTestEdgeInsets(*button, UIEdgeInsets{-16, -16, -16, -16});
            // The handler belongs to a button made for this display, so a reused cell does not
            // keep the action of the card it showed before.
            button->addHandler(UIControlEventTouchUpInside, [card, weak](UIControl&) {
                if (auto self = weak.lock())
                    AppNavigator::instance()->presentCardSpecialOffersViewController(
                        true, card, std::static_pointer_cast<UIViewController>(self));
            });
            marks.push_back(button);
        }
        // Called with an empty list too, which clears the marks left by the cell's previous card.
        if (statusView) replaceSubviewsInView(*statusView, marks);
        // Null for a card without stripe or barcode text, so that the previous card's marks do not
        // stay in a reused cell.
        if (optionsView) optionsView->setImage(optionMarksImage(*card));
        return cell;
    });
    row->setSelectionHandler([card, weak](UITableView& table, const NSIndexPath& indexPath) {
        // The cell travels as the segue's sender; it is the link by which prepareForSegue finds
        // the card.
        auto cell = table.cellForRowAtIndexPath(indexPath);
        auto identifier = isPartnerCard(*card) ? kKelvoSegue : kGenericSegue;
        if (auto self = weak.lock()) self->performSegueWithIdentifier(identifier, cell);
    });
    return row;
}

// Lays out the search bar with the banner below it, creating the header on the first run and
// reusing it afterwards. Without a table it does nothing; without a banner the header holds the
// bar alone.
void CardsListViewController::reloadTableHeaderView(bool animated) {
    auto table = tableView();
    if (!table) return;
    auto header = table->tableHeaderView();
    auto bar = searchBar();
    auto banner = mainBannerController();
    if (!header) {
        header = std::make_shared<UIView>();
        header->addSubview(bar);
        if (banner) header->addSubview(banner->view());
        // The header is the table's before it is laid out: the banner's layout may tell this screen its
        // new size at once, and that nested run must find this header instead of making another one.
        table->setTableHeaderView(header);
    }
    std::weak_ptr<CardsListViewController> weak = self();
    auto layout = [header, bar, banner, table, weak] {
        const CGFloat width = header->frame().size.width;
        auto self = weak.lock();
        auto count = self ? self->liveCardsCount() : managedObjectContext(NSThread::currentThread())->liveCardsCount();
        // Below four cards the bar takes no room; hidden as well, since its field and magnifier would still
        // be drawn outside its empty frame, over the first row.
        const bool searchable = count >= 4;
        bar->setHidden(!searchable);
        bar->setFrame(CGRectMake(0, 0, width, searchable ? 44 : 0));
        CGFloat bannerHeight = 0;
        if (banner) {
            // The layout must come before the size is read, because it may change the banner's
            // preferred height.
            banner->view()->layoutIfNeeded();
            bannerHeight = banner->preferredContentSize().height;
            // With four cards and a banner 100 high, the bar takes 0 to 44, the banner starts at
            // 44 and the header is 144 high. With three cards the banner starts at 0 and the
            // header is 100 high.
            banner->view()->setFrame(CGRectMake(0, bar->frame().size.height, width, bannerHeight));
        }
        header->setFrame(CGRectMake(0, 0, width, bar->frame().size.height + bannerHeight));
        // The table takes over a header's new height when the header is assigned, so it is set
        // again even though it is the same view.
        table->setTableHeaderView(header);
    };
    if (animated)
        UIView::animateWithDuration(0.3, layout);
    else
        layout();
}

// Covers the screen with the hint while there is no live card and takes it away otherwise. The
// flag is ignored.
void CardsListViewController::reloadHintView(bool) {
    if (liveCardsCount() >= 1) {
        // The hint is made when the wallet is first seen empty: a wallet with cards has none to take away.
        if (hintViewController_) hintViewController_->view()->removeFromSuperview();
        return;
    }
    auto hint = hintViewController()->view();
    // The frame is set at every showing, as the screen's size may have changed since the last one;
    // the mask then lets the hint follow in both directions.
    hint->setFrame(view()->bounds());
    hint->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Adding a view that is already there moves it to the front, so repeated calls do not stack
    // hints.
    view()->addSubview(hint);
}

// The text is kept as typed, since cardsListCards trims it. Just the rows are rebuilt; the header
// with the search bar being typed in is not laid out again.
void CardsListViewController::searchBarTextDidChange(UISearchBar&, const std::string& searchText) {
    query_ = searchText;
    reloadTableData(false);
}

// Closes the keyboard; the query and the filtered rows stay as they are.
void CardsListViewController::searchBarCancelButtonClicked(UISearchBar& bar) { bar.resignFirstResponder(); }

void CardsListViewController::addButtonTouch(const std::shared_ptr<NSObject>&) {
    EventsTracker::sharedTracker()->sendTagEventAction("Карта", "Добавить карту", "Начало");
    presentBrandChoice(false);
}

void CardsListViewController::cardsHintControllerShouldInsertCard(const std::shared_ptr<NSObject>&) {
    presentBrandChoice(true);
}

// Opens the brand choice modally and, when it ends without being cancelled, sends the event and
// proposes a city. If the scene cannot be made, the failure is logged and nothing is shown.
void CardsListViewController::presentBrandChoice(bool fromHint) {
    std::shared_ptr<UIViewController> brands;
    try {
        brands = UIStoryboard::storyboardWithName(std::string(EditingStoryboardName))
                     ->instantiateViewControllerWithIdentifier(std::string(CardBrandsSceneIdentifier));
    } catch (const NSException& e) {
        ZDLogError("The brand choice cannot be shown: {}", e.what());
        return;
    }
    auto segue = std::make_shared<ViewControllerSegue>(brands, self());
    segue->present(ViewControllerSegueKind::Modal);
    std::weak_ptr<CardsListViewController> weak = self();
    segue->setDoneBlock([weak, fromHint](bool canceled, const ValueDictionary&) {
        auto self = weak.lock();
        if (canceled || !self) return;
        // A choice started from the hint counts only if the wallet now holds a live card; one
        // started from the add button goes on without this check.
        if (fromHint && managedObjectContext(NSThread::currentThread())->liveCardsCount() == 0) return;
        EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::FirstCardMainScreen, std::nullopt,
                                                  EventsTracker::Analytics::All);
        UserCityManager::sharedManager()->proposeUserCity(*self, {});
    });
}

void CardsListViewController::noCardsViewControllerOnCardsRestoration(NoCardsViewController&) {
    authorizeWithFacebook();
}

// Shared by the hint's restore action and the account confirmation alert. The screen is dimmed
// before the sign-in starts, and its completion lifts the dimming.
void CardsListViewController::authorizeWithFacebook() {
    presentShadowWithTintColor(*this, UIColor::blackColor(), true);
    std::weak_ptr<CardsListViewController> weak = self();
    // The sign-in reports on any thread, whatever its outcome; the dimming goes on the main queue.
    AuthManager::sharedManager()->authorizeWithFacebook(
        self(), ValueDictionary{{std::string(AuthManagerDismissOnCompletionKey), Value(true)}},
        [weak](const std::shared_ptr<AuthManager::LoginResult>&) {
            NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
                EventsTracker::sharedTracker()->sendEvent(EventsTracker::Event::AuthMainScreen, std::nullopt,
                                                          EventsTracker::Analytics::All);
                // The screen may have gone during the sign-in; the event above is sent all the
                // same.
                if (auto self = weak.lock()) dismissShadowAnimated(*self, true);
            });
        });
}

void CardsListViewController::bannerControllerDidChangePrefferedContentSize(MainBannerController&) {
    reloadTableHeaderView(true);
}

// Hands the tapped card to the detail screen. Other segues pass untouched.
void CardsListViewController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    if (segue.identifier() != kGenericSegue && segue.identifier() != kKelvoSegue) return;
    std::shared_ptr<ZDCard> card;
    // The way back to the card is sender, cell, row, then the row's "card" entry. If a step fails,
    // the card stays null and is passed on so.
    if (auto cell = std::dynamic_pointer_cast<UITableViewCell>(sender))
        if (auto row = dataRow(*cell)) {
            auto entry = row->userInfo().find("card");
            if (entry != row->userInfo().end()) card = entry->second.objectAs<ZDCard>();
        }
    auto top = topOf(segue.destinationViewController());
    if (segue.identifier() == kGenericSegue) {
        if (auto detail = std::dynamic_pointer_cast<CardDetailGenericViewController>(top)) detail->setCard(card);
    } else if (auto partner = std::dynamic_pointer_cast<CardDetailKelvoController>(top)) {
        partner->setCard(card);
    }
}

// Queues a member function without parameters, such as afterCardsChange, on the main queue. The
// step is dropped if the screen has gone by the time it runs.
void CardsListViewController::onMain(void (CardsListViewController::*step)()) {
    std::weak_ptr<CardsListViewController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak, step] {
        // A shared_ptr has no ->* operator, hence the raw pointer; the locked self keeps the
        // screen alive during the call.
        if (auto self = weak.lock()) (self.get()->*step)();
    });
}

// Runs on the main queue for both card notifications. The rows are rebuilt without a check, then
// the hint follows the new count; the banner may be null.
void CardsListViewController::afterCardsChange() {
    reloadTableData();
    reloadHintView();
    if (auto banner = mainBannerController()) banner->reloadData(true);
}

void CardsListViewController::cardsSynchronized(const NSNotification&) { onMain(&CardsListViewController::afterCardsChange); }
void CardsListViewController::cardsModified(const NSNotification&) { onMain(&CardsListViewController::afterCardsChange); }

// Whole rows are rebuilt, not just the cells: a new row starts with its linked flag unset, so the
// card's offers are fetched again when it is shown. onMain does not fit, as reloadTableData takes
// a parameter.
void CardsListViewController::specialOffersReceived(const NSNotification&) {
    std::weak_ptr<CardsListViewController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
        if (auto self = weak.lock()) self->reloadTableData();
    });
}

void CardsListViewController::cityChanged(const NSNotification& notification) { specialOffersReceived(notification); }

// Arrives only between viewWillAppear and viewDidDisappear. The rows are rebuilt without asking
// rowsAreCurrent, which does not look at the language.
void CardsListViewController::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    std::weak_ptr<CardsListViewController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->reloadData();
        self->reloadTableData();
    });
}

void CardsListViewController::serviceManagerDidFlushServiceToken(const NSNotification&) {
    std::weak_ptr<CardsListViewController> weak = self();
    NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
        // Built inside the queued block, because views belong to the main thread and the
        // notification may come on another.
        auto alert = std::make_shared<UIAlertView>(localized("Log in"), localized("Account confirmation is required"),
                                                   nullptr, localized("Later"),
                                                   std::vector<std::string>{localized("Confirm")});
        showWithHandler(*alert, [weak](UIAlertView& shown, NSInteger index) {
            // "Later" is the cancel button and ends here; "Confirm" goes on to the sign-in if the
            // screen still exists.
            if (index == shown.cancelButtonIndex()) return;
            if (auto self = weak.lock()) self->authorizeWithFacebook();
        });
    });
}

// Returns the controller with its view not yet built: the loader runs when the view is first
// needed, while the segues are registered at once.
std::shared_ptr<CardsListViewController> makeCardsListViewController() {
    auto controller = std::make_shared<CardsListViewController>();
    controller->setViewLoader([](UIViewController& base) {
        // The cast holds because the loader is set on this controller alone. Working through the
        // argument instead of capturing the controller avoids a cycle of ownership.
        auto& list = static_cast<CardsListViewController&>(base);
        auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
        auto table = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Makes a blank cell; the row's display handler finds its parts by tag and fills them, so
        // the tags here and there must change together.
        table->registerCellFactory(std::string(CardsListViewController::kCellIdentifier), [](const std::string& id) {
            auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, id);
            auto content = cell->contentView();
            auto frame = std::make_shared<UIView>(CGRectMake(12, 12, 100, 64));
            frame->setTag(100);
            setBorderWidth(*frame, 1);
            setCornerRadius(*frame, 6);
            auto cover = std::make_shared<UIImageView>(CGRectMake(0, 0, 100, 64));
            cover->setTag(101);
            frame->addSubview(cover);
            // The name and the comment take the row's width beside the cover, as wide as the row grows.
            const CGFloat textWidth = content->bounds().size.width - 124 - 12;
            // The text starts at 124, which is 12 + 100 for the cover plus a gap of 12. In a
            // content view 320 wide the labels are 320 - 124 - 12 = 184 wide and end at 308.
            auto name = std::make_shared<UILabel>(CGRectMake(124, 14, textWidth, 24));
            name->setTag(103);
            name->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            auto comment = std::make_shared<UILabel>(CGRectMake(124, 40, textWidth, 16));
            comment->setTag(105);
            comment->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
            // Starts with no width; replaceSubviewsInView widens it through the constraint below
            // once the marks are known.
            auto status = std::make_shared<UIView>(CGRectMake(124, 60, 0, 20));
            status->setTag(104);
            auto width = NSLayoutConstraint::constraintWithItem(status, NSLayoutAttribute::Width,
                                                                NSLayoutRelation::Equal, nullptr,
                                                                NSLayoutAttribute::NotAnAttribute, 1, 0);
            // The name replaceSubviewsInView searches for; with another one the status view would
            // keep its width of 0.
            width->setIdentifier("fixedWidth");
            status->addConstraint(width);
            // Ends at 260 + 48 = 308, in line with the labels of a row 320 wide. It has no
            // resizing mask of its own, unlike the labels.
            auto options = std::make_shared<UIImageView>(CGRectMake(260, 60, 48, 20));
            options->setTag(106);
            for (auto& v : std::vector<std::shared_ptr<UIView>>{frame, name, comment, status, options})
                content->addSubview(v);
            return cell;
        });
        view->addSubview(table);
        list.setView(view);
        // The screen lies below the bars, not under them.
        list.setEdgesForExtendedLayout(UIRectEdgeNone);
        // The reload methods reach the table through tableView() and skip their work on it while
        // none is set.
        list.setTableView(table);
        auto add = std::make_shared<UIBarButtonItem>(
            UIBarButtonSystemItem::Add,
            UITargetAction::make(std::static_pointer_cast<CardsListViewController>(list.shared_from_this()),
                                 &CardsListViewController::addButtonTouch));
        list.navigationItem()->setRightBarButtonItem(add);
    });
    // Gives a maker of destinations for one scene. The identifier is captured by value, as the
    // maker is kept and run long after this function returns. Each run wraps a new scene in its
    // own navigation controller, which topOf later unwraps.
    auto detailDestination = [](const std::string& identifier) {
        return [identifier](UIViewController& source) -> std::shared_ptr<UIViewController> {
            // The screen's own storyboard is preferred; a controller built here in code may have
            // none, and then "Cards" is loaded by name.
            auto board = source.storyboard() ? source.storyboard() : UIStoryboard::storyboardWithName("Cards");
            return std::make_shared<UINavigationController>(board->instantiateViewControllerWithIdentifier(identifier));
        };
    };
    // The segue names are those the row's selection handler performs, so a kind of card added
    // there needs a pair here and a branch in prepareForSegue.
    for (auto [segue, scene] : {std::pair{CardsListViewController::kGenericSegue, CardDetailGenericSceneIdentifier},
                                std::pair{CardsListViewController::kKelvoSegue, CardDetailKelvoSceneIdentifier}}) {
        UIViewController::SegueTemplate modal;
        modal.kind = UIStoryboardSegueKind::PresentModally;
        modal.destination = detailDestination(std::string(scene));
        controller->registerSegue(std::string(segue), modal);
    }
    return controller;
}
