/*
 * Turns counts of stored offers into the tiles of a grid and hands a touched tile to the list of
 * its offers. reloadData builds items_, and the data source methods, the tile sizes and the segue
 * all read that one vector by row. A touch, or a first appearance with a single tile, performs the
 * listing segue with the cell as its sender, and prepareForSegue gets back from the cell to the
 * item. The notification handlers and the end of a refresh go through the main queue, because
 * items_ and the views belong to the main thread.
 */
#include "offers/OfferCategoriesViewController.h"

#include <algorithm>

#include "analytics/EventsTracker.h"
#include "api/ServiceManager.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/NSThread.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIGraphics.h"
#include "offers/OfferCategoryListController.h"
#include "settings/String+Localized.h"
#include "settings/UIViewController+Localization.h"
#include "store/ZDOfferCategory.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIColor+Operations.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIImageView+Loading.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UIStoryboardSegue.h"
#include "util/Execution.h"
#include "util/NSURL+Resource.h"
#include "util/String+Attributed.h"

namespace {

std::shared_ptr<NSAttributedString> plainTitle(const std::string& key) {
    return std::make_shared<NSAttributedString>(localized(key));
}

// The tile's colour darkened by 40 % black, for a touched tile.
std::shared_ptr<UIImage> selectedTileImage(const std::shared_ptr<UIColor>& color) {
    // One point is enough, since the image view that shows the result stretches it over the tile.
    // The context is not opaque, so with a null colour the image holds just the translucent black,
    // and the grey behind it in the cell shows through.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(1, 1), false, UIScreen::mainScreen()->scale());
    if (color) {
        color->setFill();
        UIRectFill(CGRectMake(0, 0, 1, 1));
    }
    // Drawn second, so it blends over the tile's colour: a white component of 1.0 comes out as 1.0
    // * (1 - 0.4) = 0.6.
    UIColor::colorWithWhite(0, 0.4)->setFill();
    UIRectFill(CGRectMake(0, 0, 1, 1));
    // The image has to be taken while the context is still current, and the context has to be
    // ended afterwards, or it would stay on the context stack.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

}  // namespace

OfferCategoriesViewController::OfferCategoriesViewController() { setTitle(localized("Discounts")); }

void OfferCategoriesViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    const auto insets = UIEdgeInsetsMake(6, 6, 6, 6);
    collectionView->setContentInset(insets);
    collectionView->setScrollIndicatorInsets(insets);
    // Lets the grid be pulled down even when the tiles don't fill the screen; without it a short
    // grid could not start a refresh.
    collectionView->setAlwaysBounceVertical(true);

    refreshControl_ = std::make_shared<UIRefreshControl>();
    if (const auto& colors = InterfaceScheme::defaultInterfaceScheme()->brandColors(); colors && !colors->empty())
        refreshControl_->setTintColor(colors->front());
    refreshControl_->addTarget(sharedAs<OfferCategoriesViewController>(),
                               &OfferCategoriesViewController::refreshSpecialOffers, UIControlEventValueChanged);
    collectionView->addSubview(refreshControl_);

    auto self = sharedAs<OfferCategoriesViewController>();
    collectionView->setEmptyDataSetSource(self);
    collectionView->setEmptyDataSetDelegate(self);
    EventsTracker::sharedTracker()->sendTagScreenView("Категории предложений");
}

void OfferCategoriesViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Rebuilds on each appearance, so a like given or withdrawn in a list shows up in the
    // favourites tile on the way back. It also covers notifications missed while the screen was
    // hidden, since the observer lasts only until viewDidDisappear.
    reloadData();
    NSNotificationCenter::defaultCenter().addObserver(sharedAs<OfferCategoriesViewController>(),
                                                      SpecialOffersReceivedNotification,
                                                      &OfferCategoriesViewController::specialOffersReceived);
}

void OfferCategoriesViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // A grid with one tile offers no choice, so its list opens directly. This is tried on the
    // first appearance only: without the appeared_ test, going back from the list would open it
    // again at once.
    if (items_.size() == 1 && !appeared_) {
        // The list takes its tile through the cell; without one it would open empty.
        if (auto cell = collectionView->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(0, 0)))
            performSegueWithIdentifier(OfferListingSegueIdentifier, cell);
    }
    appeared_ = true;
    beginGeneratingLocalizationEvents(sharedAs<UIViewController>());
}

void OfferCategoriesViewController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    endGeneratingLocalizationEvents(*this);
    // The cast gives the address of the complete object, which is the same whichever of the
    // several base classes the pointer is seen through.
    NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}

void OfferCategoriesViewController::specialOffersReceived(const NSNotification&) {
    auto self = sharedAs<OfferCategoriesViewController>();
    // The handler may be called on the posting thread, while reloadData needs the main one for its
    // context and for the collection view. The block holds a strong pointer, so the controller
    // lives until it has run.
    NSOperationQueue::mainQueue()->addOperationWithBlock([self] { self->reloadData(); });
}

void OfferCategoriesViewController::userLocaleManagerDidChangeCurrentLocale(const NSNotification&) {
    auto self = sharedAs<OfferCategoriesViewController>();
    // The titles are localized when the items are built and then stored in them, so a new language
    // needs new items and not just a redraw.
    NSOperationQueue::mainQueue()->addOperationWithBlock([self] { self->reloadData(); });
}

void OfferCategoriesViewController::refreshSpecialOffers() {
    auto self = sharedAs<OfferCategoriesViewController>();
    // The synchronization runs off the main thread to keep the grid responsive, and the spinner is
    // stopped back on the main thread once the call returns. The tiles aren't rebuilt here; that
    // is left to specialOffersReceived.
    performInBackground([self] {
        ServiceManager::sharedManager()->synchronizeSpecialOffers();
        performInMain([self] { self->refreshControl_->endRefreshing(); });
    });
}

// Each tile is made from a fetch request that is first counted and then stored in the item, so the
// number on the tile and the list behind it come from the same query. The order of the blocks is
// the order on screen: favourites, by cards, for you, then the categories.
void OfferCategoriesViewController::reloadData() {
    setTitle(localized("Discounts"));
    // The context belongs to the calling thread, so the requests and categories stored in the
    // items must be used on that same thread.
    auto context = managedObjectContext(NSThread::currentThread());
    std::vector<CategoryDisplayingItem> items;
    auto count = [&](const NSFetchRequestPtr& request) { return context->countForFetchRequest(request); };

    auto liked = context->likedSpecialOffersFetchRequest();
    if (auto n = count(liked)) {
        CategoryDisplayingItem item;
        item.titleAttributedText = plainTitle("Favorites");
        item.image = UIImage::imageNamed("ic_loyality_big_light");
        item.detailText = std::to_string(n);
        item.backgroundColor = primaryBrandedColor();
        // The type is kept twice for two readers: item.type lets the size method below recognise
        // the favourites tile, while the copy in item.data is what OfferCategoryListController
        // reads to know it shows favourites.
        item.type = std::string(LikedCategoryDisplayingItemType);
        item.data[std::string(CategoryItemFetchRequestKey)] = Value(liked);
        item.data[std::string(CategoryItemCategoryTypeKey)] = Value(std::string(LikedCategoryDisplayingItemType));
        items.push_back(std::move(item));
    }
    auto byCards = context->cardsSpecialOffersFetchRequest();
    if (auto n = count(byCards)) {
        CategoryDisplayingItem item;
        item.titleAttributedText = plainTitle("By cards");
        item.image = UIImage::imageNamed("ic_offer_by_card_big_light");
        item.detailText = std::to_string(n);
        item.backgroundColor = secondaryBrandedColor();
        item.data[std::string(CategoryItemFetchRequestKey)] = Value(byCards);
        items.push_back(std::move(item));
    }
    // "For you" lists the offers bound to no card: "By cards" already lists the card-bound ones.
    auto forYou = context->untetherSpecialOffersFetchRequest();
    if (auto n = count(forYou)) {
        CategoryDisplayingItem item;
        item.titleAttributedText = plainTitle("For you");
        item.image = UIImage::imageNamed("ic_offer_special_light");
        item.detailText = std::to_string(n);
        item.backgroundColor = secondaryBrandedColor();
        item.data[std::string(CategoryItemFetchRequestKey)] = Value(forYou);
        items.push_back(std::move(item));
    }
    // No predicate is given, so categories come back in ascending "order" whether or not they have
    // offers; the empty ones are dropped by the count below.
    for (const auto& category :
         context->fetchOfferCategories(kDefaultFetchLimit, nullptr, {NSSortDescriptor("order", true)})) {
        auto request = context->categorizedSpecialOffersFetchRequest(category);
        auto n = count(request);
        if (n == 0) continue;
        CategoryDisplayingItem item;
        if (auto name = category->name()) item.titleAttributedText = attributedStringByRemovingHTMLTags(*name);
        // A category leaves item.image unset, which makes the cell load the logo from this URL
        // instead of using a bundled picture.
        item.imageURL = URLWithResourceString(category->logoImage().value_or(""));
        item.detailText = std::to_string(n);
        item.backgroundColor = UIColorWithRGBA(category->cellColor().value_or("#FFFFFF"), nullptr);
        item.data[std::string(CategoryItemFetchRequestKey)] = Value(request);
        item.data[std::string(CategoryItemOfferCategoryKey)] = Value(category);
        items.push_back(std::move(item));
    }
    // The new vector replaces the old one in one step, right before the grid is told to reload, so
    // rows and items match. The outlet is null until the view is loaded; the items are then simply
    // ready for it.
    items_ = std::move(items);
    if (collectionView) collectionView->reloadData();
}

// Explains an empty grid by the state of the network at the moment the text is asked for: still
// loading when reachable, no network otherwise.
std::shared_ptr<NSAttributedString> OfferCategoriesViewController::descriptionForEmptyDataSet(UIScrollView&) {
    auto text = localized(ServiceManager::sharedManager()->networkReachable() ? "Discounts directory loading"
                                                                             : "Discounts directory no network");
    auto paragraph = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
    paragraph->lineBreakMode = NSLineBreakMode::ByWordWrapping;
    paragraph->alignment = NSTextAlignment::Center;
    return std::make_shared<NSAttributedString>(
        text, NSAttributes{{std::string(NSFontAttributeName), Value(UIFont::systemFontOfSize(14))},
                           {std::string(NSForegroundColorAttributeName), Value(UIColor::darkGrayColor())},
                           {std::string(NSParagraphStyleAttributeName), Value(paragraph)}});
}

NSInteger OfferCategoriesViewController::numberOfSectionsInCollectionView(UICollectionView&) { return 1; }

NSInteger OfferCategoriesViewController::collectionViewNumberOfItemsInSection(UICollectionView&, NSInteger) {
    return NSInteger(items_.size());
}

std::shared_ptr<UICollectionViewCell> OfferCategoriesViewController::collectionViewCellForItemAtIndexPath(
    UICollectionView& collection, const NSIndexPath& indexPath) {
    auto cell = collection.dequeueReusableCellWithReuseIdentifier(std::string(OfferCategoryCellReuseIdentifier), indexPath);
    // A row without an item gets the dequeued cell as it is, because the collection view must be
    // given a cell in any case.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= items_.size()) return cell;
    const auto& item = items_[std::size_t(indexPath.row)];
    // The subviews are found by tag. A missing tag or a view of another class gives null, and that
    // part of the tile is then skipped.
    auto image = std::dynamic_pointer_cast<UIImageView>(cell->viewWithTag(kImageTag));
    auto title = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kTitleTag));
    auto count = std::dynamic_pointer_cast<UILabel>(cell->viewWithTag(kCountTag));
    if (title) {
        title->setFont(regularBrandedFontOfSize(14));
        title->setAttributedText(item.titleAttributedText);
    }
    if (count) {
        count->setFont(regularBrandedFontOfSize(18));
        count->setText(item.detailText);
    }
    if (image) {
        if (item.image) {
            // A reused cell may still be loading the logo of its former category. Without the
            // cancel, that logo could arrive later and replace the bundled picture.
            cancelImageLoads(*image);
            image->setImage(item.image);
        } else {
            setImageAtURL(image, item.imageURL, false);
        }
    }
    // The colour sits on the background view and not on the cell, so that the selected background,
    // which lies above it, can cover it during a touch.
    cell->setBackgroundColor(UIColor::clearColor());
    auto background = std::make_shared<UIView>();
    background->setBackgroundColor(item.backgroundColor);
    cell->setBackgroundView(background);
    auto selected = std::make_shared<UIImageView>(selectedTileImage(item.backgroundColor));
    selected->setBackgroundColor(UIColor::grayColor());
    cell->setSelectedBackgroundView(selected);
    return cell;
}

// Example: 320 wide, content insets of 6, no section inset, spacing 4. The usable width is 308 and
// the height 308/3 - 8/3 = 100. With five tiles or more each is 308/3 - 8/3 - 1 = 99 wide, so
// three tiles and two gaps take 305 of 308. The point taken off keeps rounding from pushing the
// third tile to the next line.
CGSize OfferCategoriesViewController::collectionViewLayoutSizeForItemAtIndexPath(UICollectionView& collection,
                                                                                 UICollectionViewLayout& layout,
                                                                                 const NSIndexPath& indexPath) {
    auto* flow = dynamic_cast<UICollectionViewFlowLayout*>(&layout);
    const UIEdgeInsets section = flow ? flow->sectionInset() : UIEdgeInsets{};
    const CGFloat spacing = flow ? flow->minimumInteritemSpacing() : 0;
    const UIEdgeInsets content = collection.contentInset();
    const CGFloat width = collection.bounds().size.width - content.left - content.right - section.left - section.right;
    const NSInteger count = collection.numberOfItemsInSection(indexPath.section);
    const CGFloat columns = CGFloat(std::min<NSInteger>(3, count));
    const CGFloat height = width / 3 - 2 * spacing / 3;
    const bool favorites = indexPath.row >= 0 && std::size_t(indexPath.row) < items_.size() &&
                           items_[std::size_t(indexPath.row)].type == LikedCategoryDisplayingItemType;
    // Favourites and grids of fewer than five tiles use the full width. Returning here also keeps
    // a count of 0 out of the division by columns below.
    if (favorites || count < 5) return CGSizeMake(width, height);
    return CGSizeMake(width / columns - spacing * (columns - 1) / columns - 1, height);
}

void OfferCategoriesViewController::collectionViewDidSelectItemAtIndexPath(UICollectionView& collection,
                                                                           const NSIndexPath& indexPath) {
    // Deselected first, so the tile is no longer highlighted when the user comes back. A tile
    // without a visible cell opens nothing, since the segue finds its item through the cell.
    collection.deselectItemAtIndexPath(indexPath, true);
    if (auto cell = collection.cellForItemAtIndexPath(indexPath))
        performSegueWithIdentifier(OfferListingSegueIdentifier, cell);
}

// Expects a navigation controller with the list on top, and leaves the list without an item when
// any link of the chain is missing. The list receives a copy of the item, so a later reloadData
// here doesn't change a list already open.
void OfferCategoriesViewController::prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) {
    UIViewController::prepareForSegue(segue, sender);
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(segue.destinationViewController());
    auto list = navigation ? std::dynamic_pointer_cast<OfferCategoryListController>(navigation->topViewController())
                           : nullptr;
    if (!list) return;
    auto cell = std::dynamic_pointer_cast<UICollectionViewCell>(sender);
    if (!cell) return;
    auto path = collectionView->indexPathForCell(cell);
    if (!path || path->row < 0 || std::size_t(path->row) >= items_.size()) return;
    list->setCategoryDisplayItem(items_[std::size_t(path->row)]);
}
