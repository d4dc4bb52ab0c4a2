/*
 * Shows up to two banner rows, a review request and a special offer, and reports the size they
 * need to the host. buildData sets up two offer queries and the review state; reloadData derives
 * one ready-made cell for each kind of row, and the table's data source merely hands out the cells
 * being held. Query changes and button taps both lead back to reloadData. Separately, observed
 * changes of the table's size pass through the row height and content size into
 * preferredContentSize, of which the delegate is told.
 */
#include "banners/MainBannerController.h"

#include "app/AppNavigator.h"
#include "banners/ReviewViewController.h"
#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "settings/String+Localized.h"
#include "store/ZDCardOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClient.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/CALayer.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UITableViewCell.h"
#include "util/NSURL+Resource.h"
#include "util/String+Extensions.h"

namespace {

// The label and the image share 101 without a clash because they sit in different kinds of cell,
// and lookups are made within one cell.
constexpr NSInteger kBackgroundTag = 100;
constexpr NSInteger kLabelTag = 101;
constexpr NSInteger kImageTag = 101;
constexpr NSInteger kNoButtonTag = 102;
constexpr NSInteger kYesButtonTag = 103;

constexpr const char* kImageCell = "Image";
constexpr const char* kReviewCell = "Review";

// The web host of the application store; the review page is reached over plain http, as the store links are.
constexpr const char* kStoreReviewBase = "http://itunes.apple.com/WebObjects/MZStore.woa/wa/viewContentsUserReviews";

std::shared_ptr<NSFetchedResultsController> fetchController(const NSFetchRequestPtr& request,
                                                            const std::shared_ptr<NSManagedObjectContext>& context) {
    auto controller = std::make_shared<NSFetchedResultsController>(request, context);
    NSError error;
    // A failed fetch is logged and the controller is still returned; firstOf treats a missing
    // result list as having no offer.
    if (!controller->performFetch(&error)) ZDLogError("Banner offers fetching error {}", error.localizedDescription());
    return controller;
}

// Gives null for a missing controller, for an empty or absent result, and for a first object of
// another type, so callers need just one check.
std::shared_ptr<ZDSpecialOffer> firstOf(const std::shared_ptr<NSFetchedResultsController>& controller) {
    if (!controller) return nullptr;
    auto objects = controller->fetchedObjects();
    if (!objects || objects->empty()) return nullptr;
    return std::dynamic_pointer_cast<ZDSpecialOffer>(objects->front());
}

std::shared_ptr<UITableViewCell> makeImageCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, 320, 97.41));
    auto content = cell->contentView();
    // Laid out within the content view as it is now: it follows the cell's height later.
    CGRect b = content->bounds();
    // Insets of 8 at the sides and 4 above and below: content bounds of 320 by 97.41 give a
    // picture area of 304 by 89.41.
    auto image = std::make_shared<UIImageView>(CGRectMake(8, 4, b.size.width - 16, b.size.height - 8));
    image->setTag(kImageTag);
    image->setContentMode(UIViewContentMode::ScaleAspectFit);
    image->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    content->addSubview(image);
    return cell;
}

std::shared_ptr<UITableViewCell> makeReviewCell(const std::string& identifier) {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, identifier);
    cell->setFrame(CGRectMake(0, 0, 320, 97.41));
    auto content = cell->contentView();
    CGRect b = content->bounds();
    // Added before the label and buttons so that it lies behind them. Its colour is set in
    // attachReviewBannerCell, and the label's white text is meant to be read on it.
    auto background = std::make_shared<UIView>(CGRectMake(8, 4, b.size.width - 16, b.size.height - 8));
    background->setTag(kBackgroundTag);
    background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    content->addSubview(background);
    auto label = std::make_shared<UILabel>(CGRectMake(16, 8, 288, 44));
    label->setTag(kLabelTag);
    label->setNumberOfLines(2);
    label->setTextAlignment(NSTextAlignment::Center);
    label->setTextColor(UIColor::whiteColor());
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    content->addSubview(label);
    auto no = std::make_shared<UIButton>(CGRectMake(24, 56, 120, 30));
    no->setTag(kNoButtonTag);
    // The flexible right margin pins this button to the left edge, and the flexible left margin
    // below pins the other to the right. In a cell 375 wide, "no" stays at 24 and "yes" moves from
    // 176 to 231.
    no->setAutoresizingMask(UIViewAutoresizingFlexibleRightMargin);
    content->addSubview(no);
    auto yes = std::make_shared<UIButton>(CGRectMake(176, 56, 120, 30));
    yes->setTag(kYesButtonTag);
    yes->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin);
    content->addSubview(yes);
    return cell;
}

// White is a grey level from 0 (black) to 1 (white), drawn at half opacity for the border.
void styleButton(const std::shared_ptr<UIButton>& button, CGFloat white) {
    button->layer()->setBorderWidth(2);
    button->layer()->setCornerRadius(2);
    button->layer()->setBorderColor(UIColor::colorWithWhite(white, 0.5)->CGColor());
    button->titleLabel()->setFont(boldBrandedFontOfSize(12));
}

}  // namespace

std::shared_ptr<MainBannerController> MainBannerController::instantiateScene() {
    auto controller = std::make_shared<MainBannerController>();
    // The controller stores the loader, so the loader refers back to it weakly to avoid a cycle.
    std::weak_ptr<MainBannerController> weak = controller;
    controller->setViewLoader([weak](UIViewController&) {
        auto self = weak.lock();
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 200));
        auto table = std::make_shared<UITableView>(root->bounds(), UITableViewStyle::Plain);
        table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // The table itself does not scroll; the host is expected to give it the height published
        // in preferredContentSize.
        table->setScrollEnabled(false);
        table->registerCellFactory(kImageCell, makeImageCell);
        table->registerCellFactory(kReviewCell, makeReviewCell);
        root->addSubview(table);
        self->setView(root);
        self->setTableView(table);
        table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    });
    return controller;
}

MainBannerController::~MainBannerController() {
    // A raw pointer is passed because shared_from_this cannot produce a new owner once destruction
    // has begun.
    if (auto table = tableView()) table->removeObserver(static_cast<const NSObject*>(this));
    // These objects are told to drop their delegate in case something else still holds them after
    // the controller is gone. The null checks cover a controller whose view never loaded and so
    // never ran buildData.
    if (untetherOffers_) untetherOffers_->setDelegate(nullptr);
    if (cardOffers_) cardOffers_->setDelegate(nullptr);
    if (reviewBanner_) reviewBanner_->setDelegate(nullptr);
}

// Row numbers follow from what is present: with both cells the review is row 0 and the offer row
// 1, with the offer alone it is row 0. The row count and the cell lookup both use this list, so
// they agree.
std::vector<std::shared_ptr<UITableViewCell>> MainBannerController::displayedCells() const {
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    if (reviewBannerCell_) cells.push_back(reviewBannerCell_);
    if (specialOfferCell_) cells.push_back(specialOfferCell_);
    return cells;
}

void MainBannerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Starts from zero, so that the first real content size differs from it and is announced to
    // the delegate.
    setPreferredContentSize(CGSizeMake(0, 0));
    auto table = tableView();
    if (table) {
        table->setSeparatorColor(UIColor::clearColor());
        // The observer callback holds the controller weakly and does nothing once the controller
        // is gone.
        std::weak_ptr<MainBannerController> weak = std::static_pointer_cast<MainBannerController>(shared_from_this());
        for (std::string_view keyPath : {"contentSize", "bounds", "frame"})
            table->addObserver(shared_from_this(), keyPath, [weak](std::string_view changed) {
                if (auto self = weak.lock()) self->observeValueForKeyPath(changed);
            });
    }
    view()->setClipsToBounds(true);
    // The row height is set before any cell is attached, so the first content size is computed
    // from the proper height.
    if (table) table->setRowHeight(preferredCellSize().height);
    // The order matters: reloadData reads the queries and the review state that buildData creates.
    // The last call publishes the resulting size even if no observer has fired.
    buildData();
    reloadData(false);
    reloadPreferredContentSizeIfNeeded();
}

void MainBannerController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Refreshes the wording of a cell already on show to match the current review step, without a
    // table reload. Both tests are needed, as applyReviewTexts uses reviewBanner_ unchecked.
    if (reviewBannerCell_ && reviewBanner_) applyReviewTexts(*reviewBannerCell_);
}

void MainBannerController::buildData() {
    // The context belongs to the calling thread, so this has to run on the thread that will use
    // the fetched offers, here the one that loads the view.
    auto context = managedObjectContext(NSThread::currentThread());
    auto self = std::dynamic_pointer_cast<NSFetchedResultsControllerDelegate>(shared_from_this());
    // The pattern '.+' requires at least one character, so offers with an absent or empty picture
    // path are left out, as are those already marked as read. The card query below applies the
    // same two conditions to its own part of the offer.
    untetherOffers_ = fetchController(
        context->untetherSpecialOffersFetchRequest(NSPredicate::predicateWithFormat(
            "untetherOffer.bannerImage MATCHES '.+' and read != %@", ValueArray{Value(true)})),
        context);
    // Set after fetchController has done the first fetch; viewDidLoad reads that first result
    // itself, and the delegate brings later changes.
    untetherOffers_->setDelegate(self);
    cardOffers_ = fetchController(context->cardsSpecialOffersFetchRequest(NSPredicate::predicateWithFormat(
                                      "cardOffer.bannerImage MATCHES '.+' and read != %@", ValueArray{Value(true)})),
                                  context);
    cardOffers_->setDelegate(self);
    reviewBanner_ = std::make_shared<MainReviewBanner>();
    reviewBanner_->setDelegate(std::dynamic_pointer_cast<MainReviewBannerDelegate>(shared_from_this()));
}

// The two rows are updated independently, and each setter reloads the table and notifies the
// delegate, so one call here can notify the host twice.
void MainBannerController::reloadData(bool animated) {
    attachReviewBannerCell(animated);
    attachSpecialOffersCell(animated);
}

// Has three outcomes: no offer of either kind removes the row; a picture that loads replaces the
// row; anything else keeps the row that was there. The new cell is not shown until its picture has
// arrived, so the user does not see an empty banner.
void MainBannerController::attachSpecialOffersCell(bool animated) {
    auto table = tableView();
    for (MainBannerType type : {MainBannerType::Untether, MainBannerType::Card}) {
        auto offer = firstOfferOfType(type);
        if (!offer) continue;
        // The first kind with an offer decides: a card offer never shows while an untethered one qualifies.
        auto cell = table ? table->dequeueReusableCellWithIdentifier(kImageCell) : nullptr;
        if (!cell) return;
        // The tag records the kind of offer, and tableViewDidSelectRowAtIndexPath reads it back to
        // find what to open.
        cell->setTag(static_cast<NSInteger>(type.rawValue));
        std::optional<std::string> banner;
        if (type == MainBannerType::Untether) {
            if (auto part = offer->untetherOffer()) banner = part->bannerImage();
        } else if (auto part = offer->cardOffer()) {
            banner = part->bannerImage();
        }
        auto url = banner ? URLWithResourceString(*banner) : std::nullopt;
        auto imageView = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kImageTag));
        // A picture that cannot be named, or a cell without its image view, leaves the row as it is.
        if (!imageView || !url) return;
        std::weak_ptr<MainBannerController> weak = std::static_pointer_cast<MainBannerController>(shared_from_this());
        // The completion owns the cell, which nothing else here holds until setSpecialOfferCell
        // stores it. After an error the cell is not stored.
        setImageAtURL(imageView, url, false,
                      [weak, cell, animated](const std::shared_ptr<UIImageView>&, const std::shared_ptr<UIImage>&,
                                             const std::optional<NSError>& error) {
                          auto self = weak.lock();
                          if (self && !error) self->setSpecialOfferCell(cell, animated);
                      });
        // Ends the search even though the picture may still be loading or may fail; the next kind
        // is not tried as a substitute.
        return;
    }
    // Reached only when neither kind has an offer, so a row left from before is taken away.
    setSpecialOfferCell(nullptr, animated);
}

void MainBannerController::attachReviewBannerCell(bool animated) {
    // All three conditions must hold: a review address can be built, the review state exists and
    // its trigger has fired. Without the application's review identifier the row therefore never
    // appears.
    bool wanted = reviewURL() && reviewBanner_ &&
                  reviewBanner_->reviewTriggerEvent() != MainReviewBanner::ReviewTrigger::Untriggered;
    auto table = tableView();
    auto cell = wanted && table ? table->dequeueReusableCellWithIdentifier(kReviewCell) : nullptr;
    // One exit for a row that is not wanted and for a table or cell that cannot be had; in each
    // case a review row shown earlier is removed.
    if (!cell) {
        setReviewBannerCell(nullptr, animated);
        return;
    }
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    // firstOfferOfType has no offer for this kind, so a tap on the row outside its buttons opens
    // nothing.
    cell->setTag(static_cast<NSInteger>(MainBannerType::Review.rawValue));

    if (auto background = cell->viewWithTag(kBackgroundTag)) {
        auto colors = InterfaceScheme::defaultInterfaceScheme()->brandColors();
        if (colors && !colors->empty()) background->setBackgroundColor(colors->front());
    }
    auto label = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kLabelTag));
    if (label) label->setFont(regularBrandedFontOfSize(18));
    auto self = std::static_pointer_cast<MainBannerController>(shared_from_this());
    auto no = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(kNoButtonTag));
    auto yes = std::dynamic_pointer_cast<UIButton>(cell->viewWithTag(kYesButtonTag));
    if (no) {
        // Black border for "no", white for "yes".
        styleButton(no, 0);
        // A reused cell keeps its targets: one action per button.
        no->removeTarget(self, UIControlEventTouchUpInside);
        no->addTarget(self, &MainBannerController::reviewCancelButtonTouched, UIControlEventTouchUpInside);
    }
    if (yes) {
        styleButton(yes, 1);
        yes->removeTarget(self, UIControlEventTouchUpInside);
        yes->addTarget(self, &MainBannerController::reviewAgreedButtonTouched, UIControlEventTouchUpInside);
    }

    applyReviewTexts(*cell);

    // Runs each time the row is attached, which includes the reload after a button tap, not just
    // the first time the user sees it.
    reviewBanner_->bannerPresented();
    setReviewBannerCell(cell, animated);
}

// Requires reviewBanner_ to be set. It writes all three texts on every call, so a cell moving from
// one step to the next keeps no wording from the step before.
void MainBannerController::applyReviewTexts(UITableViewCell& cell) const {
    std::string text, noTitle, yesTitle;
    switch (reviewBanner_->reviewStep()) {
    case MainReviewBanner::ReviewStep::Prompt: {
        // The bundle's application name replaces the "[application]" placeholder in the localised
        // template; without a name the placeholder becomes empty.
        auto name = NSBundle::mainBundle()->objectForInfoDictionaryKey(kApplicationNameInfoKey).asString();
        text = replaced(localized("Liked application template"), "[application]", name.value_or(""));
        noTitle = localized("NO");
        yesTitle = localized("YES");
        break;
    }
    case MainReviewBanner::ReviewStep::Action:
        text = localized("Review us");
        noTitle = localized("NO, THANKS");
        yesTitle = localized("OKAY");
        break;
    case MainReviewBanner::ReviewStep::Reason:
        text = localized("What's wrong");
        noTitle = localized("NO, THANKS");
        yesTitle = localized("OKAY");
        break;
    // Leaves the three strings empty, so the label and both button titles are cleared.
    case MainReviewBanner::ReviewStep::Closed:
        break;
    }
    if (auto label = std::dynamic_pointer_cast<UILabel>(cell.viewWithTag(kLabelTag))) label->setText(text);
    if (auto no = std::dynamic_pointer_cast<UIButton>(cell.viewWithTag(kNoButtonTag))) no->setTitle(noTitle, UIControlStateNormal);
    if (auto yes = std::dynamic_pointer_cast<UIButton>(cell.viewWithTag(kYesButtonTag))) yes->setTitle(yesTitle, UIControlStateNormal);
}

void MainBannerController::setReviewBannerCell(std::shared_ptr<UITableViewCell> cell, bool) {
    // The cell is stored before the reload because the table reads it through displayedCells, and
    // the delegate is told last, when the table already reflects the change. A null cell removes
    // the row.
    reviewBannerCell_ = std::move(cell);
    if (auto table = tableView()) table->reloadData();
    if (auto d = delegate()) d->bannerControllerDidChangeContent(*this);
}

void MainBannerController::setSpecialOfferCell(std::shared_ptr<UITableViewCell> cell, bool) {
    specialOfferCell_ = std::move(cell);
    if (auto table = tableView()) table->reloadData();
    if (auto d = delegate()) d->bannerControllerDidChangeContent(*this);
}

// The aspect ratio applies to the picture area inside the margins, and the vertical margins are
// added afterwards. For example, width 320, side margins of 8, top and bottom margins of 4 and a
// ratio of 4 give 304 / 4 + 8 = 84.
CGSize MainBannerController::preferredCellSize() const {
    auto table = tableView();
    CGFloat width = table ? table->bounds().size.width : 0;
    CGFloat height = (width - layoutMargin_.left - layoutMargin_.right) / aspectRatio_ + layoutMargin_.top +
                     layoutMargin_.bottom;
    return CGSizeMake(width, height);
}

void MainBannerController::reloadPreferredContentSizeIfNeeded() {
    auto table = tableView();
    if (!table) return;
    CGSize content = table->contentSize();
    CGSize preferred = preferredContentSize();
    // Stops a loop: the delegate may resize the table in response, which fires the observers and
    // leads back here, and an unchanged size ends it.
    if (preferred.width == content.width && preferred.height == content.height) return;
    // Stored before the delegate is told, so that it reads the new size.
    setPreferredContentSize(content);
    if (auto d = delegate()) d->bannerControllerDidChangePrefferedContentSize(*this);
}

void MainBannerController::observeValueForKeyPath(std::string_view keyPath) {
    auto table = tableView();
    if (!table) return;
    if (keyPath == "contentSize") {
        reloadPreferredContentSizeIfNeeded();
    } else if (keyPath == "bounds" || keyPath == "frame") {
        CGFloat height = preferredCellSize().height;
        // The row height depends on the table's width, so a change of height or scroll origin
        // alone passes this test without a reload. When the width does change, the reload makes
        // the table lay out its rows at the new height.
        if (height != table->rowHeight()) {
            table->setRowHeight(height);
            table->reloadData();
        }
        reloadPreferredContentSizeIfNeeded();
    }
}

NSInteger MainBannerController::tableViewNumberOfRowsInSection(UITableView&, NSInteger) {
    return static_cast<NSInteger>(displayedCells().size());
}

// Returns the cells prepared by the attach methods instead of dequeuing, which is why a reload
// keeps a loaded picture and the button targets. A row out of range gets a blank cell, since the
// table needs one.
std::shared_ptr<UITableViewCell> MainBannerController::tableViewCellForRowAtIndexPath(UITableView&,
                                                                                      const NSIndexPath& indexPath) {
    auto cells = displayedCells();
    auto row = indexPath.row;
    if (row < 0 || static_cast<std::size_t>(row) >= cells.size()) return std::make_shared<UITableViewCell>();
    return cells[static_cast<std::size_t>(row)];
}

// Reads the current query result on each call, so it follows changes in the store without a cached
// offer to update.
std::shared_ptr<ZDSpecialOffer> MainBannerController::firstOfferOfType(MainBannerType type) const {
    if (type == MainBannerType::Untether) return firstOf(untetherOffers_);
    if (type == MainBannerType::Card) return firstOf(cardOffers_);
    return nullptr;
}

void MainBannerController::tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    auto cell = tableView.cellForRowAtIndexPath(indexPath);
    // The cell carries just the kind of banner, not the offer, so the offer is looked up from the
    // kind.
    MainBannerType type(cell ? static_cast<std::uint64_t>(cell->tag()) : 0);
    auto offer = firstOfferOfType(type);
    // The offer opens over the card list, the strip's host.
    if (offer && offer->identifier())
        AppNavigator::instance()->presentSpecialOfferViewController(true, *offer->identifier(), parentViewController());
    // Done whether or not an offer opened, so the row does not stay highlighted.
    tableView.deselectRowAtIndexPath(indexPath, true);
}

// Which query changed does not matter: both rows are derived again, since a new untethered offer
// can displace a card offer and the loss of the last one can bring a card offer back.
void MainBannerController::controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>&) {
    reloadData(false);
}

// The review state moves first and the reload then reads it, which either relabels the row for the
// new step or removes it.
void MainBannerController::reviewCancelButtonTouched(UIButton&) {
    if (reviewBanner_) reviewBanner_->cancelReview();
    reloadData(true);
}

void MainBannerController::reviewAgreedButtonTouched(UIButton&) {
    if (reviewBanner_) reviewBanner_->agreedReview();
    // Runs after agreedReview has returned, so the row reflects the step that call left behind.
    reloadData(true);
}

// Empty when the bundle has no review identifier. An identifier of 123 gives the base address
// followed by "?id=123&pageNumber=0" and the remaining fixed parameters.
std::optional<NSURL> MainBannerController::reviewURL() const {
    auto identifier = NSBundle::mainBundle()->objectForInfoDictionaryKey(kReviewIdentifierInfoKey).asString();
    if (!identifier) return std::nullopt;
    return NSURL::URLWithString(std::string(kStoreReviewBase) + "?id=" + *identifier +
                                "&pageNumber=0&sortOrdering=2&type=Purple+Software&mt=8");
}

bool MainBannerController::mainReviewBannerDidOpenReviewLink(MainReviewBanner&) {
    auto url = reviewURL();
    if (!url) return false;
    // Whether the system opened it is not looked at.
    UIApplication::sharedApplication()->openURL(*url);
    // True means the address was handed to the system; false, above, means there was none to open.
    return true;
}

bool MainBannerController::mainReviewBannerDidOpenFeedbackLink(MainReviewBanner&) {
    // Checked before the form is pushed, so the user learns of the missing connection before
    // writing anything. False reports that no form was opened.
    if (!HTTPClient::instance()->internetConnectionReachable()) {
        auto alert = std::make_shared<UIAlertView>(localized("No network"), localized("Network required for completion"),
                                                   nullptr, localized("Ok"));
        alert->show();
        return false;
    }
    // Asked first because the next line uses the storyboard without a check; the user gets no
    // message in this case.
    if (!UIStoryboard::hasStoryboard("Settings")) return false;
    auto feedback = UIStoryboard::storyboardWithName("Settings")->instantiateViewControllerWithIdentifier("Review.Content");
    if (auto navigation = navigationController()) navigation->pushViewController(feedback, true);
    return true;
}
